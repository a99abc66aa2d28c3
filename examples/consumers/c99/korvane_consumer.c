/* A configuration utility in C99 that links korvane.dll through its import library: it sets the
 * cutter mode at the end of a document, reads it back through the library and through the
 * spooler, and reads a string setting into its own characters.
 *   korvane_consumer "PRINTER NAME" MODE
 */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>
#include <winspool.h>

#include <korvane/korvane.h>

#define KEY_LENGTH(key) ((uint32_t)(sizeof(key) / sizeof(key[0]) - 1))

static const KorvaneChar kMode[] = L"cutter.DocEnd.Mode";
static const KorvaneChar kFont[] = L"font.placeholder";

/* The mode as the spooler holds it: a REG_DWORD under the printer's PrinterDriverData key. */
static int ModeInSpooler(HANDLE printer, int32_t* mode) {
  DWORD type = 0;
  DWORD needed = 0;
  DWORD value = 0;
  if (GetPrinterDataExW(printer, L"PrinterDriverData", (LPCWSTR)kMode, &type, (BYTE*)&value,
                        sizeof(value), &needed) != ERROR_SUCCESS ||
      type != REG_DWORD || needed != sizeof(value)) {
    return 0;
  }
  *mode = (int32_t)value;
  return 1;
}

/* Prints a string setting: ask for its length, then read it into a buffer of that length. */
static int PrintString(KorvaneEngine* engine, const KorvaneChar* key, uint32_t keyLength) {
  StringBuffer text = {NULL, 0, 0};
  char narrow[256];
  int ok;
  if (!GetValueString(engine, key, keyLength, &text)) {
    printf("font.placeholder: not stored\n");
    return 1;
  }
  text.buffer = (KorvaneChar*)calloc(text.required, sizeof(KorvaneChar));
  text.capacity = text.required;
  ok = text.buffer != NULL && GetValueString(engine, key, keyLength, &text) &&
       WideCharToMultiByte(CP_UTF8, 0, (LPCWSTR)text.buffer, -1, narrow, sizeof(narrow), NULL,
                           NULL) > 0;
  if (ok) {
    printf("font.placeholder: %s\n", narrow);
  }
  free(text.buffer);
  return ok;
}

int main(int argc, char** argv) {
  WCHAR name[256];
  HANDLE printer = NULL;
  KorvaneEngine* engine;
  int32_t mode;
  int32_t read = -1;
  int32_t stored = -1;
  int ok;

  if (argc != 3 || MultiByteToWideChar(CP_ACP, 0, argv[1], -1, name, 256) == 0) {
    fprintf(stderr, "usage: korvane_consumer PRINTER MODE\n");
    return 2;
  }
  mode = (int32_t)strtol(argv[2], NULL, 10);
  /* The handle stays ours: the library never closes it. */
  if (!OpenPrinterW(name, &printer, NULL)) {
    fprintf(stderr, "no printer %s\n", argv[1]);
    return 1;
  }
  engine = Initialize(1);
  ok = engine != NULL && CreateDriverSetting(engine, printer) &&
       SetValue(engine, kMode, KEY_LENGTH(kMode), kValueInteger, &mode) &&
       GetValue(engine, kMode, KEY_LENGTH(kMode), kValueInteger, &read) &&
       ModeInSpooler(printer, &stored) && read == mode && stored == mode;
  printf("cutter.DocEnd.Mode: set %d, read %d, in the spooler %d\n", (int)mode, (int)read,
         (int)stored);
  ok = ok && PrintString(engine, kFont, KEY_LENGTH(kFont));
  if (engine != NULL) {
    DeleteDriverSetting(engine);
  }
  Finalize(&engine);
  ClosePrinter(printer);
  return ok ? 0 : 1;
}
