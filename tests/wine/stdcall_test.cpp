// The calling convention of the twelve exports at run time: each is called as a caller of the
// Windows API calls it, by an instrument written in assembly for each architecture.
// - 32-bit: the arguments are pushed right to left, and the export must take them off the stack
//   itself on return (__stdcall), leaving the stack pointer where it was before the pushes. A
//   __cdecl export would leave them there, a wrong argument size would move the stack pointer by
//   the difference; both show as a non-zero balance. check_dll.sh shows the same from the
//   symbols.
// - 64-bit: the first four arguments go in RCX, RDX, R8 and R9, the others on the stack above
//   the 32 bytes of home space; a 32-bit argument's upper half is left holding garbage, which
//   the callee must ignore; the callee must keep RBX, RSI, RDI, R12 to R15 and the stack pointer.
//   An export that read a count or a type code as 64 bits, took a fifth argument from the wrong
//   place or clobbered a register the caller keeps shows as a non-zero balance or a wrong result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/wine/korvane_dll.h"
#include "tests/wine/wine_printer.h"

// Calls `function` with the `count` pointer-sized `arguments` as the platform's convention
// passes them, stores its result register into *result and returns the call's balance: 0 when
// the callee left the stack (and, on 64-bit, the registers it must keep) as it found them.
extern "C" intptr_t MeasureCall(const void* function, const uintptr_t* arguments, uintptr_t count,
                                uintptr_t* result);

#if defined(_WIN64)
// The balance is the XOR of each kept register with what was put in it before the call, OR-ed
// together with that of the stack pointer. `arguments` holds at least four entries.
asm(R"(
    .text
    .p2align 4
    .globl MeasureCall
    .def MeasureCall; .scl 2; .type 32; .endef
MeasureCall:
    pushq %rbp
    movq %rsp, %rbp
    pushq %rbx
    pushq %rsi
    pushq %rdi
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $40, %rsp
    movq %rcx, -64(%rbp)
    movq %r9, -72(%rbp)
    xorl %eax, %eax
    cmpq $4, %r8
    jbe 1f
    leaq -4(%r8), %rax
1:  leaq 32(,%rax,8), %rax
    subq %rax, %rsp
    andq $-16, %rsp
    movl $4, %ecx
2:  cmpq %r8, %rcx
    jae 3f
    movq (%rdx,%rcx,8), %rax
    movq %rax, (%rsp,%rcx,8)
    incq %rcx
    jmp 2b
3:  movq %rsp, -80(%rbp)
    movq %rdx, %rax
    movq 24(%rax), %r9
    movq 16(%rax), %r8
    movq 8(%rax), %rdx
    movq (%rax), %rcx
    movabsq $0x1B1B1B1B1B1B1B1B, %rbx
    movabsq $0x2C2C2C2C2C2C2C2C, %rsi
    movabsq $0x3D3D3D3D3D3D3D3D, %rdi
    movabsq $0x4E4E4E4E4E4E4E4E, %r12
    movabsq $0x5F5F5F5F5F5F5F5F, %r13
    movabsq $0x6A6A6A6A6A6A6A6A, %r14
    movabsq $0x7B7B7B7B7B7B7B7B, %r15
    call *-64(%rbp)
    movq -72(%rbp), %r10
    movq %rax, (%r10)
    xorl %eax, %eax
    movabsq $0x1B1B1B1B1B1B1B1B, %r10
    xorq %rbx, %r10
    orq %r10, %rax
    movabsq $0x2C2C2C2C2C2C2C2C, %r10
    xorq %rsi, %r10
    orq %r10, %rax
    movabsq $0x3D3D3D3D3D3D3D3D, %r10
    xorq %rdi, %r10
    orq %r10, %rax
    movabsq $0x4E4E4E4E4E4E4E4E, %r10
    xorq %r12, %r10
    orq %r10, %rax
    movabsq $0x5F5F5F5F5F5F5F5F, %r10
    xorq %r13, %r10
    orq %r10, %rax
    movabsq $0x6A6A6A6A6A6A6A6A, %r10
    xorq %r14, %r10
    orq %r10, %rax
    movabsq $0x7B7B7B7B7B7B7B7B, %r10
    xorq %r15, %r10
    orq %r10, %rax
    movq -80(%rbp), %r10
    xorq %rsp, %r10
    orq %r10, %rax
    leaq -56(%rbp), %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rdi
    popq %rsi
    popq %rbx
    popq %rbp
    ret

    .p2align 4
    .globl ClobberProbe
    .def ClobberProbe; .scl 2; .type 32; .endef
ClobberProbe:
    movl %ecx, %eax
    subl %edx, %eax
    xorl %ebx, %ebx
    ret
)");
#else
// The balance is the bytes that the call left on the stack.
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
#endif

namespace {

#if defined(_WIN64)
// Controls for the instrument: one keeps what it must, the other clobbers RBX; both take two
// 32-bit arguments.
extern "C" int KeepingProbe(int a, int b) {
  return a - b;
}
extern "C" int ClobberProbe(int a, int b);
#else
// Controls for the instrument: one convention each, two arguments.
extern "C" int __cdecl CdeclProbe(int a, int b) {
  return a - b;
}
extern "C" int __stdcall StdcallProbe(int a, int b) {
  return a - b;
}
#endif

}  // namespace

namespace korvane::wine {
namespace {

// One argument as a caller passes it: a pointer-sized value, or a 32-bit one, whose upper half
// a 64-bit caller leaves undefined (here: garbage).
uintptr_t Arg(const void* pointer) {
  return reinterpret_cast<uintptr_t>(pointer);
}
uintptr_t Arg32(uint32_t value) {
#if defined(_WIN64)
  return uintptr_t{0xA5C3E187} << 32 | value;
#else
  return value;
#endif
}

intptr_t Measure(const void* function, std::vector<uintptr_t> arguments, uintptr_t* result) {
  const uintptr_t count = arguments.size();
  arguments.resize(std::max<size_t>(count, 4));  // the 64-bit instrument loads four registers
  return MeasureCall(function, arguments.data(), count, result);
}

TEST(StdcallTest, TheInstrumentTellsTheConventionsApart) {
  uintptr_t result = 0;
#if defined(_WIN64)
  EXPECT_EQ(Measure(reinterpret_cast<const void*>(&KeepingProbe), {Arg32(7), Arg32(5)}, &result),
            0);
  EXPECT_EQ(static_cast<uint32_t>(result), 2u);
  EXPECT_NE(Measure(reinterpret_cast<const void*>(&ClobberProbe), {Arg32(7), Arg32(5)}, &result),
            0);
  EXPECT_EQ(static_cast<uint32_t>(result), 2u);
#else
  EXPECT_EQ(Measure(reinterpret_cast<const void*>(&CdeclProbe), {7, 5}, &result), 8);
  EXPECT_EQ(result, 2u);
  EXPECT_EQ(Measure(reinterpret_cast<const void*>(&StdcallProbe), {7, 5}, &result), 0);
  EXPECT_EQ(result, 2u);
#endif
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
  std::function<std::vector<uintptr_t>()> arguments;
  uint32_t result;
  uint32_t resultMask;  // bool results are in AL only
};

TEST(StdcallTest, EveryExportKeepsTheConvention) {
  WinePrinter printer;
  ASSERT_TRUE(printer.SetDevMode(MakeDevMode(printer.Name(), 64, Bytes(364))));
  ASSERT_TRUE(printer.SetString(L"font.placeholder", L"Receipt"));
  ASSERT_TRUE(printer.SetData(L"font.names", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}));
  ASSERT_TRUE(printer.SetData(L"levels", REG_BINARY, {1, 0, 0, 0, 2, 0, 0, 0}));
  ScopedPrinter handle = printer.Open();
  ASSERT_TRUE(handle);
  KorvaneDll dll;

  // What the calls work on; the engine comes from the first step.
  uintptr_t engine = 0;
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
         return std::vector<uintptr_t>{engine, Arg(&callback), 7};
       },
       static_cast<uint32_t>(kStatusOk), 0xFFFFFFFF},
      {"UnregisterCallback", [&] { return std::vector<uintptr_t>{engine}; },
       static_cast<uint32_t>(kStatusOk), 0xFFFFFFFF},
      {"CreateDriverSetting",
       [&] {
         return std::vector<uintptr_t>{engine, Arg(handle.Get())};
       },
       kTrue, kAl},
      {"GetValue",
       [&] {
         return std::vector<uintptr_t>{engine, Arg(kLayout), Arg32(Length(kLayout)),
                                       Arg32(kValueLayout), Arg(&layout)};
       },
       kTrue, kAl},
      {"GetValueString",
       [&] {
         return std::vector<uintptr_t>{engine, Arg(kText), Arg32(Length(kText)), Arg(&text)};
       },
       kTrue, kAl},
      {"GetArray",
       [&] {
         return std::vector<uintptr_t>{
             engine,   Arg(kLevels), Arg32(Length(kLevels)), Arg32(kArrayInteger), Arg(levels),
             Arg32(4), Arg(&count)};
       },
       kTrue, kAl},
      {"GetArrayString",
       [&] {
         return std::vector<uintptr_t>{engine,    Arg(kList), Arg32(Length(kList)),
                                       Arg(list), Arg32(2),   Arg(&count)};
       },
       kTrue, kAl},
      {"SetValue",
       [&] {
         return std::vector<uintptr_t>{engine, Arg(kLevels), Arg32(Length(kLevels)),
                                       Arg32(kValueInteger), Arg(&number)};
       },
       kTrue, kAl},
      {"SetArray",
       [&] {
         return std::vector<uintptr_t>{
             engine, Arg(kLevels), Arg32(Length(kLevels)), Arg32(kArrayByte), Arg(bytes), Arg32(3)};
       },
       kTrue, kAl},
      {"DeleteDriverSetting", [&] { return std::vector<uintptr_t>{engine}; }, kTrue, kAl},
  };

  auto call = [&](const char* name, const std::vector<uintptr_t>& arguments) {
    const FARPROC address = GetProcAddress(dll.Module(), name);
    EXPECT_NE(address, nullptr);
    uintptr_t result = 0;
    const intptr_t balance = Measure(reinterpret_cast<const void*>(address), arguments, &result);
    EXPECT_EQ(balance, 0) << name
                          << (sizeof(void*) == 8
                                  ? " changed a register its caller keeps, or the stack pointer"
                                  : " left bytes on the stack (or took too many)");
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
