// The calling convention of the twelve exports at run time: each is called as a caller of the
// Windows API calls it, its arguments pushed right to left, and must take them off the stack
// itself on return (__stdcall), leaving the stack pointer where it was before the pushes. A
// __cdecl export would leave them there, a wrong argument size would move the stack pointer by
// the difference; both show as a non-zero balance. check_dll.sh shows the same from the symbols.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/wine/korvane_dll.h"
#include "tests/wine/wine_printer.h"

// Pushes `count` 32-bit `arguments` (the last first) onto a 16-byte aligned stack, calls
// `function`, stores its EAX into *result and returns the bytes that the call left on the stack:
// 0 when the callee removed exactly its arguments.
extern "C" int32_t MeasureCall(const void* function, const uint32_t* arguments, uint32_t count,
                               uint32_t* result);

asm(R"(
    .text
    .p2align 4
    .globl _MeasureCall
    .def _MeasureCall; .scl 2; .type 32; .endef
_MeasureCall:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    movl %esp, %edi
    leal 0(,%ecx,4), %eax
    subl %eax, %esp
    andl $-16, %esp
    addl %eax, %esp
    movl %esp, %ebx
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  call *8(%ebp)
    movl 20(%ebp), %ecx
    movl %eax, (%ecx)
    movl %ebx, %eax
    subl %esp, %eax
    movl %edi, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

namespace {

// Controls for the instrument: one convention each, two arguments.
extern "C" int __cdecl CdeclProbe(int a, int b) {
  return a - b;
}
extern "C" int __stdcall StdcallProbe(int a, int b) {
  return a - b;
}

}  // namespace

namespace korvane::wine {
namespace {

uint32_t Arg(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

TEST(StdcallTest, TheInstrumentTellsTheConventionsApart) {
  const uint32_t arguments[] = {7, 5};
  uint32_t result = 0;
  EXPECT_EQ(MeasureCall(reinterpret_cast<const void*>(&CdeclProbe), arguments, 2, &result), 8);
  EXPECT_EQ(result, 2u);
  EXPECT_EQ(MeasureCall(reinterpret_cast<const void*>(&StdcallProbe), arguments, 2, &result), 0);
  EXPECT_EQ(result, 2u);
}

constexpr char16_t kText[] = u"font.placeholder";
constexpr char16_t kList[] = u"font.names";
constexpr char16_t kLevels[] = u"levels";
constexpr char16_t kLayout[] = u"layout";

template <size_t N>
constexpr uint32_t Length(const char16_t (&)[N]) {
  return N - 1;
}

// One export in a working sequence: its name, its arguments and the result it must give.
struct Step {
  const char* name;
  std::function<std::vector<uint32_t>()> arguments;
  uint32_t result;
  uint32_t resultMask;  // bool results are in AL only
};

TEST(StdcallTest, EveryExportRemovesItsArguments) {
  WinePrinter printer;
  ASSERT_TRUE(printer.SetDevMode(MakeDevMode(printer.Name(), 64, Bytes(364))));
  ASSERT_TRUE(printer.SetString(L"font.placeholder", L"Receipt"));
  ASSERT_TRUE(printer.SetData(L"font.names", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}));
  ASSERT_TRUE(printer.SetData(L"levels", REG_BINARY, {1, 0, 0, 0, 2, 0, 0, 0}));
  ScopedPrinter handle = printer.Open();
  ASSERT_TRUE(handle);
  KorvaneDll dll;

  // What the calls work on; the engine comes from the first step.
  uint32_t engine = 0;
  int callback = 0;
  LayoutRecord layout{};
  char16_t chars[16] = {};
  StringBuffer text{chars, 16, 0};
  char16_t first[4] = {};
  char16_t second[4] = {};
  StringBuffer list[2] = {{first, 4, 0}, {second, 4, 0}};
  int32_t levels[4] = {};
  uint32_t count = 0;
  const int32_t number = 5;
  const uint8_t bytes[3] = {1, 2, 3};

  const uint32_t kTrue = 1;
  const uint32_t kAl = 0xFF;
  const std::vector<Step> steps = {
      {"RegisterCallback",
       [&] {
         return std::vector<uint32_t>{engine, Arg(&callback), 7};
       },
       static_cast<uint32_t>(kStatusOk), 0xFFFFFFFF},
      {"UnregisterCallback", [&] { return std::vector<uint32_t>{engine}; },
       static_cast<uint32_t>(kStatusOk), 0xFFFFFFFF},
      {"CreateDriverSetting",
       [&] {
         return std::vector<uint32_t>{engine, Arg(handle.Get())};
       },
       kTrue, kAl},
      {"GetValue",
       [&] {
         return std::vector<uint32_t>{engine, Arg(kLayout), Length(kLayout), kValueLayout,
                                      Arg(&layout)};
       },
       kTrue, kAl},
      {"GetValueString",
       [&] {
         return std::vector<uint32_t>{engine, Arg(kText), Length(kText), Arg(&text)};
       },
       kTrue, kAl},
      {"GetArray",
       [&] {
         return std::vector<uint32_t>{
             engine, Arg(kLevels), Length(kLevels), kArrayInteger, Arg(levels), 4, Arg(&count)};
       },
       kTrue, kAl},
      {"GetArrayString",
       [&] {
         return std::vector<uint32_t>{engine, Arg(kList), Length(kList), Arg(list), 2, Arg(&count)};
       },
       kTrue, kAl},
      {"SetValue",
       [&] {
         return std::vector<uint32_t>{engine, Arg(kLevels), Length(kLevels), kValueInteger,
                                      Arg(&number)};
       },
       kTrue, kAl},
      {"SetArray",
       [&] {
         return std::vector<uint32_t>{engine,     Arg(kLevels), Length(kLevels),
                                      kArrayByte, Arg(bytes),   3};
       },
       kTrue, kAl},
      {"DeleteDriverSetting", [&] { return std::vector<uint32_t>{engine}; }, kTrue, kAl},
  };

  auto call = [&](const char* name, const std::vector<uint32_t>& arguments) {
    const FARPROC address = GetProcAddress(dll.Module(), name);
    EXPECT_NE(address, nullptr);
    uint32_t result = 0;
    const int32_t left = MeasureCall(reinterpret_cast<const void*>(address), arguments.data(),
                                     static_cast<uint32_t>(arguments.size()), &result);
    EXPECT_EQ(left, 0) << name << " left bytes on the stack (or took too many)";
    return result;
  };

  engine = call("Initialize", {1});
  ASSERT_NE(engine, 0u);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(call(step.name, step.arguments()) & step.resultMask, step.result);
  }
  // The reads delivered what the printer holds: the calls ran with the arguments as pushed.
  EXPECT_EQ(std::u16string(chars), u"Receipt");
  EXPECT_EQ(std::u16string(second), u"b");
  EXPECT_EQ(levels[1], 2);
  call("Finalize", {Arg(&engine)});
  EXPECT_EQ(engine, 0u);

  const std::optional<PrinterData> written = printer.GetData(L"levels");
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->data, (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace korvane::wine
