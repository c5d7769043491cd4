// MIRVANE entry point (the converter's dialogue and run follow).
int main() { return 0; }
