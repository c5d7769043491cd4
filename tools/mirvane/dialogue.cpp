// The converter's questions: single keys without echo, one typed line for
// the uploader text. Every key but "n"/"N" (or "e"/"E") takes the default.
#include <cstdio>
#include <cstring>

#include "converter.h"
#include "dos.h"

namespace {

constexpr int MINOR_VERSION = 7;

// `lower` must be a lower-case ASCII letter. Only A to Z is folded: for 'N', 78 - 65 + 97 gives
// 110, which is 'n'. A key outside that range has to equal `lower` itself, so it otherwise counts
// as the default answer.
bool is_key(int key, char lower) {
  return key == lower || (key >= 'A' && key <= 'Z' && key - 'A' + 'a' == lower);
}

// The flush is needed because the questions end without a newline and could stay in the buffer
// while the key is awaited. `after` supplies the line breaks that the unechoed key doesn't.
int ask_key(const char *question, const char *after) {
  fputs(question, stdout);
  fflush(stdout);
  const int key = dos_getkey();
  fputs(after, stdout);
  return key;
}

// Runs at the start of every round, so the text of a refused round is released here. On entry
// uploader_text must be null or a checked_malloc block.
void set_defaults(ConverterOptions *options) {
  if (options->uploader_text != nullptr) checked_free(options->uploader_text);
  options->include_orphans = true;
  options->counter_at_start = true;
  options->counter_open = 0;
  options->counter_close = 0;
  options->uploader_text = nullptr;
}

// One line of standard input, at most UPLOADER_TEXT_MAX characters kept;
// the rest of a longer line is read and dropped.
void read_text_line(char line[UPLOADER_TEXT_MAX + 2]) {
  // At end of input fgets may leave the buffer untouched; the empty string then means no uploader
  // text.
  line[0] = '\0';
  // The size of 257 leaves room for 255 characters, the newline and the terminator, so a line of
  // exactly 255 still takes the short way out below.
  if (fgets(line, UPLOADER_TEXT_MAX + 2, stdin) == nullptr) return;
  char *lf = strchr(line, '\n');
  if (lf != nullptr) {
    *lf = '\0';
    return;
  }
  // Without a newline, either 256 characters were read, and the last is cut off here, or the input
  // ended early and the terminator already stands at or before this index.
  line[UPLOADER_TEXT_MAX] = '\0';
  int c;
  while ((c = getchar()) != '\n' && c != EOF) {
  }
}

// Stores only what departs from the defaults, so set_defaults must have run first. Declining the
// counter leaves counter_open at 0, which print_summary and take_download_count take as no
// counter.
void ask_options(ConverterOptions *options) {
  fputs("Do you wish to include orphan files (files that are in an area,\n", stdout);
  if (is_key(ask_key("that don't have an entry in the files.bbs) [Y,n]?", "\n\n"), 'n'))
    options->include_orphans = false;

  fputs("Counting the number of downloads and file requests is now supported\n", stdout);
  if (!is_key(ask_key("Are you currently using a utility which supports this function? [Y,n]",
                      "\n\n"),
              'n')) {
    fputs("The count of downloads is usually added to the file description.\n"
          "It is usually at the beginning of the description, but it may also\n"
          "be at the end. It is usually delimited by () or []\n",
          stdout);
    if (is_key(ask_key("Is the counter at the Start or at the End of the description? [S,e]",
                       "\n\n"),
               'e'))
      options->counter_at_start = false;
    options->counter_open = static_cast<unsigned char>(
        ask_key("Enter the starting delimiter character - usually ( or [ ", "\n\n"));
    options->counter_close = static_cast<unsigned char>(
        ask_key("Enter the ending delimiter character - usually ) or ] ", "\n\n"));
  }

  fputs("The name of the person who uploaded the file is now also kept\n"
        "with the file. If you're currently using a utility that tracks\n"
        "uploaders, enter the exact text that is in the file descriptions\n"
        "that precedes the name of the uploader i.e. `Uploaded by'\n"
        "TEXT: ",
        stdout);
  fflush(stdout);
  char line[UPLOADER_TEXT_MAX + 2];
  read_text_line(line);
  strip_trailing(line);
  // An empty text is never stored: strstr in take_uploader would find it at the start of every
  // description and take the whole of it as a name.
  if (line[0] != '\0') {
    const size_t length = strlen(line);
    // The length is at most 255, so the size with its terminator fits the 16-bit argument.
    options->uploader_text = static_cast<char *>(checked_malloc(static_cast<uint16_t>(length + 1)));
    if (options->uploader_text == nullptr) out_of_memory();
    memcpy(options->uploader_text, line, length + 1);
  }
}

void print_summary(const ConverterOptions *options) {
  fputs("\nYou have selected the following options:\n", stdout);
  fputs(options->include_orphans ? "Add orphan files to the database\n"
                                 : "Leave orphan files alone\n",
        stdout);
  if (options->counter_open != 0) {
    fputs(options->counter_at_start ? "Download count is at start of description\n"
                                    : "Download count is at end of description\n",
          stdout);
    printf("and is delimited by `%c' and `%c'\n", options->counter_open, options->counter_close);
  } else {
    fputs("Download counter not desired\n", stdout);
  }
  if (options->uploader_text != nullptr)
    printf("Uploader search text is `%s'\n", options->uploader_text);
  else
    fputs("Uploader names not desired\n", stdout);
}

}  // namespace

void print_banner() { printf("MIRVANE v1.%d   QAVO 1.70 File Area Converter\n", MINOR_VERSION); }

void print_usage() {
  fputs("Qavo 1.70 convert the FILES.BBS listings to the file database\n"
        "   takes no command line switches: run it without any and answer\n"
        "   its questions; it builds filesbbs.dat, .adx and .ndx anew\n",
        stdout);
}

bool ask_to_continue() {
  fputs("\nThis utility will convert the old style one files.bbs file\n"
        "per area to the new single filesbbs database\n",
        stdout);
  return !is_key(ask_key("Do you wish to continue? [Y,n]", "\n"), 'n');
}

bool run_dialogue() {
  ConverterOptions *options = &conv.options;
  for (;;) {
    set_defaults(options);
    ask_options(options);
    print_summary(options);
    // The key is judged before the end of input, so only a refusal reaches the feof test. On
    // acceptance conv.options keeps the uploader text.
    if (!is_key(ask_key("Are these options correct? [Y,n]", "\n\n"), 'n')) return true;
    // Without more input the dialogue would start again for ever.
    if (feof(stdin)) return false;
  }
}
