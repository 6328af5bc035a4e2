#pragma once

// Enumerations that several controls share.

// Where a control puts its text vertically.
enum class TkvtVerticalAlign { vaTop, vaCenter, vaBottom };
