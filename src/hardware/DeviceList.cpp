#include "hardware/DeviceList.h"
