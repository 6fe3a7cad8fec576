#pragma once
// The one bound on how deeply values nest, shared by every walk over them.
namespace tarvo { inline constexpr int kMaxValueDepth = 800; }
