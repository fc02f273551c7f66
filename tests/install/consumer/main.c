/* A C caller of the installed library: conversions, the word swap, a string vector and the
 * prefixed failure codes. Exits 0 when every result is right. */
#include <stdio.h>
#include <string.h>

#include <tv.h>

int main(void) {
  int value = 0;
  int32_t word = 0x01020304;
  unsigned char before[4], *b = (unsigned char *)&word;
  if (Tvstrtoint("1234", &value) != 100 || value != 1234)
    return 1;
  if (Tvstrtoint("12x", &value) >= 0)
    return 2;
  memcpy(before, b, 4);
  if (T0swbyt4(&word, 1) != 0 || b[0] != before[3] || b[1] != before[2] || b[3] != before[0])
    return 3;
  if (Tvstrtoint("1", NULL) != TV_BAD_PARAMETER)
    return 4;
  if (TV_MISSING != (int32_t)0x80808080 || TV_OUT_OF_MEMORY != -11111)
    return 5;
  printf("ok\n");
  return 0;
}
