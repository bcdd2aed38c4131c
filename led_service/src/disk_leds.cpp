/*
 * Writes disk LED levels through PinWrite, pin 74 first; with no library bound nothing is written.
 */
#include "led_service/disk_leds.h"

#include "led_service/qm7_led_ctrl.h"

void SetAllDiskLeds(int level) {
  for (const DiskLed& led : kDiskLeds) PinWrite(led.pin, level);
}

void SetFailedDiskLeds(platform::DWORD mask, int level) {
  for (const DiskLed& led : kDiskLeds) {
    if (mask & led.failureBit) PinWrite(led.pin, level);
  }
}
