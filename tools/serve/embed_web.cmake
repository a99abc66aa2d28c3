# Writes a C++ source that holds the page's files:
#   cmake -DOUTPUT=FILE.cpp -DWEB_DIR=DIR -DFILES="a.html;b.js" -P embed_web.cmake
set(types_html "text/html; charset=utf-8")
set(types_js "text/javascript; charset=utf-8")
set(types_css "text/css; charset=utf-8")
set(types_png "image/png")
set(types_svg "image/svg+xml")

set(arrays "")
set(table "")
set(index 0)
foreach(name IN LISTS FILES)
  get_filename_component(extension ${name} LAST_EXT)
  string(SUBSTRING ${extension} 1 -1 extension)
  if(NOT DEFINED types_${extension})
    message(FATAL_ERROR "no content type for ${name}")
  endif()
  file(READ ${WEB_DIR}/${name} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    "
         bytes "${bytes}")
  string(APPEND arrays "const unsigned char kFile${index}[${size} + 1] = {\n    ${bytes}0};\n")
  string(APPEND table "      {\"/${name}\", \"${types_${extension}}\",\n"
                      "       std::string_view(reinterpret_cast<const char*>(kFile${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE ${OUTPUT}.new "// Made from tools/serve/web/ at build time.
#include \"tools/serve/web_assets.h\"

namespace korvane::tool::serve {
namespace {

${arrays}
}  // namespace

std::span<const WebAsset> WebAssets() {
  static const WebAsset kAssets[] = {
${table}  };
  return kAssets;
}

}  // namespace korvane::tool::serve
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
