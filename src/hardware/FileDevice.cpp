#include "hardware/FileDevice.h"
