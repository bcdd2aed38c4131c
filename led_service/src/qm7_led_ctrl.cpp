#include "led_service/qm7_led_ctrl.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <string>

#include "platform/codepage.h"
#include "platform/errors.h"

QM7LEDCtrl* LedCtrlInstance = nullptr;

namespace {

constexpr platform::DWORD kSetupPort = 0x0A02;
constexpr platform::BYTE kSetupPortBits = 0x0E;
constexpr std::int32_t kSetupPins[] = {31, 32, 33};

// One console trace line, flushed at once because the service's standard output is a log file.
// Formatted wide, then written as bytes: the rest of the service writes narrow text to stdout,
// which a wide-oriented stream would refuse.
void Trace(const wchar_t* format, ...) {
  wchar_t line[128];
  va_list args;
  va_start(args, format);
  const int length = std::vswprintf(line, sizeof line / sizeof line[0], format, args);
  va_end(args);
  if (length < 0) return;
  const std::string bytes = platform::codepage::wide_to_utf8(std::wstring_view(line, static_cast<std::size_t>(length)));
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

template <typename Function>
bool Resolve(const platform::modules::Module& module, Function& entry, const char* name) {
  entry = platform::modules::get_proc_address<Function>(module, name);
  return entry != nullptr;
}

// One call into the bound library with its trace line, both under IoLock: 1, or 0 untouched when
// no library is bound. The handle is read without the lock: it only changes while no thread runs.
template <typename Call>
int CallLibrary(const wchar_t* trace, Call call) {
  if (LedCtrlInstance == nullptr || !LedCtrlInstance->ModuleHandle) return 0;
  std::lock_guard lock(LedCtrlInstance->IoLock);
  Trace(trace);
  call(*LedCtrlInstance);
  return 1;
}

}  // namespace

QM7LEDCtrl::~QM7LEDCtrl() {
  if (!ModuleHandle) return;
  if (platform::modules::free_library(ModuleHandle)) {
    Trace(L"FreeLibrary() SUCCESS\n");
  } else {
    Trace(L"FreeLibrary() Fail GetLastError=%x\n", platform::last_error());
  }
}

bool QM7LEDCtrl::ResolveEntryPoints() {
  return Resolve(ModuleHandle, InitIOCtrl, "InitIOCtrl") && Resolve(ModuleHandle, ReadPort, "ReadPort") &&
         Resolve(ModuleHandle, WritePort, "WritePort") && Resolve(ModuleHandle, ITEGPIOInit, "ITEGPIOInit") &&
         Resolve(ModuleHandle, ITEGPIOPinWrite, "ITEGPIOPinWrite") &&
         Resolve(ModuleHandle, ITEGPIOPinRead, "ITEGPIOPinRead") && Resolve(ModuleHandle, ITEBlinkLED, "ITEBlinkLED") &&
         Resolve(ModuleHandle, LPC_Read_CPU_Temperature, "LPC_Read_CPU_Temperature") &&
         Resolve(ModuleHandle, LPC_Read_System_Temperature, "LPC_Read_System_Temperature");
}

void QM7LEDCtrl::ClearEntryPoints() {
  InitIOCtrl = nullptr;
  ReadPort = nullptr;
  WritePort = nullptr;
  ITEGPIOInit = nullptr;
  ITEGPIOPinWrite = nullptr;
  ITEGPIOPinRead = nullptr;
  ITEBlinkLED = nullptr;
  LPC_Read_CPU_Temperature = nullptr;
  LPC_Read_System_Temperature = nullptr;
}

int QM7LEDCtrl::Initialize() {
  ModuleHandle = platform::modules::load_library(L"IOCT.DLL");
  if (!ModuleHandle) {
    Trace(L"LoadLibrary() Fail GetLastError=%x\n", platform::last_error());
    return 0;
  }
  // Resolved before the success line: an incomplete library is reported as a failed load instead.
  if (!ResolveEntryPoints()) {
    platform::modules::free_library(ModuleHandle);
    ClearEntryPoints();
    platform::set_last_error(platform::kErrorProcNotFound);
    Trace(L"LoadLibrary() Fail GetLastError=%x\n", platform::kErrorProcNotFound);
    return 0;
  }
  Trace(L"LoadLibrary() SUCCESS\n");

  Trace(L"DLL Call InitIOCtrl()\n");
  InitIOCtrl();
  Trace(L"DLL Call ReadPort()\n");
  const platform::BYTE setup = ReadPort(kSetupPort);
  Trace(L"DLL Call WritePort()\n");
  WritePort(kSetupPort, setup | kSetupPortBits);
  Trace(L"DLL Call ITEGPIOInit()\n");
  ITEGPIOInit();
  for (const std::int32_t pin : kSetupPins) {
    Trace(L"DLL Call ITEGPIOPinWrite()\n");
    ITEGPIOPinWrite(pin, 1);
  }
  return 1;
}

int PinWrite(int pin, int value) {
  return CallLibrary(L"DLL Call ITEGPIOPinWrite()\n", [&](QM7LEDCtrl& board) { board.ITEGPIOPinWrite(pin, value); });
}

int PinRead(int pin, platform::BYTE* level) {
  return CallLibrary(L"DLL Call ITEGPIOPinRead()\n", [&](QM7LEDCtrl& board) { *level = board.ITEGPIOPinRead(pin); });
}

int ReadCpuTemperature(platform::BYTE* celsius) {
  return CallLibrary(L"DLL Call LPC_Read_CPU_Temperature()\n",
                     [&](QM7LEDCtrl& board) { *celsius = board.LPC_Read_CPU_Temperature(); });
}

int ReadSystemTemperature(platform::BYTE* celsius) {
  return CallLibrary(L"DLL Call LPC_Read_System_Temperature()\n",
                     [&](QM7LEDCtrl& board) { *celsius = board.LPC_Read_System_Temperature(); });
}
