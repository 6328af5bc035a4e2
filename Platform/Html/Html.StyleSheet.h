#pragma once

namespace Html {

// The element defaults every panel starts from (litehtml ships none): how HTML elements look
// before a panel's own style sheet speaks. Anything laying out the panels' markup with litehtml
// directly loads this as its master style sheet to get the same styles.
const char *MasterStyleSheet();

} // namespace Html
