// The tables the build's embedder generates from the page and icon folders (see
// native/src/gui/CMakeLists.txt). Static data; any thread.
#pragma once

#include "shell/content.hpp"

namespace tavrin::embedded {

content::Table page();   // the launcher screen: index.html, its script, stylesheet, pictures
content::Table icons();  // the application icon: "<size>.png" files and icon.svg

}  // namespace tavrin::embedded
