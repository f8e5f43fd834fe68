// Stands in for the cursor's bottom-screen touch until its own module joins the tree.
#include "velmor/src/app/app.hpp"

namespace velmor::app {

void App::pointer_to_touch() {}

}  // namespace velmor::app
