#include "hardware/DeviceListFile.h"
