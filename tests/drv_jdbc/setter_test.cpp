#include "stmt_rig.h"
