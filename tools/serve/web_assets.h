// The page's files (tools/serve/web/), built into the program.
#ifndef KORVANE_TOOLS_SERVE_WEB_ASSETS_H
#define KORVANE_TOOLS_SERVE_WEB_ASSETS_H

#include <span>
#include <string_view>

namespace korvane::tool::serve {

struct WebAsset {
  std::string_view path;  // "/index.html", "/app.js", ...
  std::string_view contentType;
  std::string_view content;
};

std::span<const WebAsset> WebAssets();

}  // namespace korvane::tool::serve

#endif  // KORVANE_TOOLS_SERVE_WEB_ASSETS_H
