#include "platform/common/recorded.h"

namespace common {

volatile bool in_call;

}  // namespace common
