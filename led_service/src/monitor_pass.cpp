#include "led_service/led_ctrl_svs.h"

void CLedCtrlSvs::MonitorStatus() {}
