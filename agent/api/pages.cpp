#include "api/pages.h"

#include "core/mode.h"

// Linked in by velto_embed_page (cmake/Embed.cmake): the pages as assembled from
// agent/ui at build time (ui/*.html of the build folder).
extern "C" const unsigned char velto_page_scan[];
extern "C" const unsigned char velto_page_scan_end[];
extern "C" const unsigned char velto_page_benchmark[];
extern "C" const unsigned char velto_page_benchmark_end[];

namespace velto {
namespace {

std::string_view bytes(const unsigned char* begin, const unsigned char* end) {
  return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
}

}  // namespace

std::string_view pageFor(Mode mode) {
  if (mode == Mode::Benchmark) return bytes(velto_page_benchmark, velto_page_benchmark_end);
  return bytes(velto_page_scan, velto_page_scan_end);
}

}  // namespace velto
