// The diagnostic dialog tests' QApplication.
#include "common/qt_test_support.h"

namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new zelq::testing::QtApplicationEnvironment);

}  // namespace
