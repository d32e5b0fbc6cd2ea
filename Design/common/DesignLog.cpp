/*
 * Defines the logging category whose filter rules use the name "ravix.design".
 */
#include "Design/common/DesignLog.h"

namespace ravix {

Q_LOGGING_CATEGORY(lcDesign, "ravix.design")

} // namespace ravix
