#pragma once
// Binding of the board's I/O library "IOCT.DLL": loads it, resolves its nine exports, runs the
// board's initialisation once, then makes every call under one lock with one console trace line.

#include <cstdint>

#include "platform/modules.h"
#include "platform/sync.h"
#include "platform/types.h"

class QM7LEDCtrl {
 public:
  // The exports' shapes: 32-bit integer arguments, byte results.
  using InitIOCtrlProc = void (*)();
  using ReadPortProc = platform::BYTE (*)(std::int32_t port);
  using WritePortProc = void (*)(std::int32_t port, std::int32_t value);
  using ITEGPIOInitProc = void (*)();
  using ITEGPIOPinWriteProc = void (*)(std::int32_t pin, std::int32_t value);
  using ITEGPIOPinReadProc = platform::BYTE (*)(std::int32_t pin);
  using ITEBlinkLEDProc = void (*)();  // resolved, never called
  using ReadTemperatureProc = platform::BYTE (*)();

  QM7LEDCtrl() = default;
  // Unloads the library when it is loaded, with its trace line.
  virtual ~QM7LEDCtrl();
  QM7LEDCtrl(const QM7LEDCtrl&) = delete;
  QM7LEDCtrl& operator=(const QM7LEDCtrl&) = delete;

  // Loads "IOCT.DLL" and runs the board's initialisation: 1, or 0 when the library did not load.
  // A library lacking any of the nine exports counts as not loaded: it is unloaded again and the
  // load-failure line carries 127, so no operation can ever call through an empty entry point.
  // Runs before any thread uses the instance, so it takes no lock.
  int Initialize();

  platform::CriticalSection IoLock;
  platform::modules::Module ModuleHandle;  // empty while the library is not loaded
  InitIOCtrlProc InitIOCtrl = nullptr;
  ReadPortProc ReadPort = nullptr;
  WritePortProc WritePort = nullptr;
  ITEGPIOInitProc ITEGPIOInit = nullptr;
  ITEGPIOPinWriteProc ITEGPIOPinWrite = nullptr;
  ITEGPIOPinReadProc ITEGPIOPinRead = nullptr;
  ITEBlinkLEDProc ITEBlinkLED = nullptr;
  ReadTemperatureProc LPC_Read_CPU_Temperature = nullptr;
  ReadTemperatureProc LPC_Read_System_Temperature = nullptr;

 private:
  bool ResolveEntryPoints();
  void ClearEntryPoints();
};

// The one instance of the service, through which every pin and sensor access goes. Set by the
// service's Run before any thread that uses it starts, cleared after they have all ended.
extern QM7LEDCtrl* LedCtrlInstance;

// Each: 1 after one call into the library (its trace line printed while IoLock is held), or 0
// without a lock, trace or call when no library is bound; outputs are then left as they were.
int PinWrite(int pin, int value);
int PinRead(int pin, platform::BYTE* level);
int ReadCpuTemperature(platform::BYTE* celsius);
int ReadSystemTemperature(platform::BYTE* celsius);
