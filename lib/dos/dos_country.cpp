// Country information: the upper-case routine for characters 80h-FFh of
// code page 437 (the accented lower-case letters that have an upper-case
// form in that code page); every other character maps to itself.
#include "dos.h"

namespace {

unsigned char cp437_upcase(unsigned char c) {
  switch (c) {
    case 0x81: return 0x9A;  // u diaeresis
    case 0x82: return 0x90;  // e acute
    case 0x84: return 0x8E;  // a diaeresis
    case 0x86: return 0x8F;  // a ring
    case 0x87: return 0x80;  // c cedilla
    case 0x91: return 0x92;  // ae
    case 0x94: return 0x99;  // o diaeresis
    case 0xA4: return 0xA5;  // n tilde
    default: return c;
  }
}

}  // namespace

DosCaseMap dos_country_case_map() { return cp437_upcase; }
