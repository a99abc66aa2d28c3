/* A configuration utility in C built for the Microsoft ABI (clang-cl, lld-link) against
 * korvane.lib. It needs no C runtime and no Windows SDK: the few system functions it calls are
 * declared below, and their import libraries are made from kernel32.def and winspool.def.
 * It sets the cutter mode at the end of a document, reads it back through the library and
 * through the spooler, and reads a string setting into its own characters.
 *   korvane_consumer "PRINTER NAME" MODE
 */
#include <korvane/korvane.h>

typedef void* Handle;

#define WINAPI_IMPORT __declspec(dllimport) __stdcall
#define STD_OUTPUT_HANDLE ((uint32_t)-11)
#define REG_DWORD 4u

WINAPI_IMPORT Handle GetStdHandle(uint32_t which);
WINAPI_IMPORT int WriteFile(Handle file, const void* data, uint32_t size, uint32_t* written,
                            void* overlapped);
WINAPI_IMPORT const KorvaneChar* GetCommandLineW(void);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(uint32_t status);
WINAPI_IMPORT int OpenPrinterW(const KorvaneChar* name, Handle* printer, void* defaults);
WINAPI_IMPORT int ClosePrinter(Handle printer);
WINAPI_IMPORT uint32_t GetPrinterDataExW(Handle printer, const KorvaneChar* key,
                                         const KorvaneChar* value, uint32_t* type, void* data,
                                         uint32_t size, uint32_t* needed);

#define KEY_LENGTH(key) ((uint32_t)(sizeof(key) / sizeof(key[0]) - 1))

static const KorvaneChar kMode[] = L"cutter.DocEnd.Mode";
static const KorvaneChar kFont[] = L"font.placeholder";
static const KorvaneChar kDriverData[] = L"PrinterDriverData";

static void Print(const char* text) {
  uint32_t length = 0;
  uint32_t written = 0;
  while (text[length] != '\0') {
    ++length;
  }
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, 0);
}

/* The arguments after the program's name: a quoted printer name and a decimal mode. */
static int ParseArguments(KorvaneChar* name, uint32_t capacity, int32_t* mode) {
  const KorvaneChar* line = GetCommandLineW();
  uint32_t length = 0;
  int negative = 0;
  if (*line == '"') {
    for (++line; *line != '\0' && *line != '"'; ++line) {
    }
    line += *line == '"';
  }
  for (; *line != '\0' && *line != ' '; ++line) {
  }
  for (; *line == ' '; ++line) {
  }
  if (*line++ != '"') {
    return 0;
  }
  for (; *line != '\0' && *line != '"' && length + 1 < capacity; ++line) {
    name[length++] = *line;
  }
  name[length] = 0;
  if (*line++ != '"') {
    return 0;
  }
  for (; *line == ' '; ++line) {
  }
  negative = *line == '-';
  line += negative;
  for (*mode = 0; *line >= '0' && *line <= '9'; ++line) {
    *mode = *mode * 10 + (*line - '0');
  }
  *mode = negative ? -*mode : *mode;
  return *line == '\0' && length > 0;
}

/* The mode as the spooler holds it: a REG_DWORD under the printer's PrinterDriverData key. */
static int ModeInSpooler(Handle printer, int32_t* mode) {
  uint32_t type = 0;
  uint32_t needed = 0;
  return GetPrinterDataExW(printer, kDriverData, kMode, &type, mode, sizeof(*mode), &needed) == 0 &&
         type == REG_DWORD && needed == sizeof(*mode);
}

/* Reads a string setting: its length first, then the characters into a buffer that holds them. */
static int ReadString(KorvaneEngine* engine, const KorvaneChar* key, uint32_t keyLength) {
  KorvaneChar characters[64];
  char narrow[64];
  uint32_t i;
  StringBuffer text;
  text.buffer = 0;
  text.capacity = 0;
  text.required = 0;
  if (!GetValueString(engine, key, keyLength, &text) || text.required > 64) {
    return 0;
  }
  text.buffer = characters;
  text.capacity = text.required;
  if (!GetValueString(engine, key, keyLength, &text)) {
    return 0;
  }
  for (i = 0; i < text.required; ++i) {
    narrow[i] = characters[i] < 128 ? (char)characters[i] : '?';
  }
  Print("font.placeholder: ");
  Print(narrow);
  Print("\n");
  return 1;
}

static int Consume(void) {
  KorvaneChar name[128];
  Handle printer = 0;
  KorvaneEngine* engine;
  int32_t mode = 0;
  int32_t read = -1;
  int32_t stored = -1;
  int ok;
  if (!ParseArguments(name, 128, &mode)) {
    Print("usage: korvane_consumer \"PRINTER\" MODE\n");
    return 2;
  }
  /* The handle stays ours: the library never closes it. */
  if (!OpenPrinterW(name, &printer, 0)) {
    Print("no such printer\n");
    return 1;
  }
  engine = Initialize(1);
  ok = engine != 0 && CreateDriverSetting(engine, printer) &&
       SetValue(engine, kMode, KEY_LENGTH(kMode), kValueInteger, &mode) &&
       GetValue(engine, kMode, KEY_LENGTH(kMode), kValueInteger, &read) &&
       ModeInSpooler(printer, &stored) && read == mode && stored == mode;
  Print(ok ? "cutter.DocEnd.Mode: set, read back and in the spooler\n"
           : "cutter.DocEnd.Mode: not set\n");
  ok = ok && ReadString(engine, kFont, KEY_LENGTH(kFont));
  if (engine != 0) {
    DeleteDriverSetting(engine);
  }
  Finalize(&engine);
  ClosePrinter(printer);
  return ok ? 0 : 1;
}

/* The entry point (no C runtime): the process ends with Consume's status. */
void __cdecl Start(void) {
  ExitProcess((uint32_t)Consume());
}
