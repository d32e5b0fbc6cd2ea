#pragma once

#include <QLoggingCategory>

namespace ravix {

Q_DECLARE_LOGGING_CATEGORY(lcDesign) // the component kit

} // namespace ravix
