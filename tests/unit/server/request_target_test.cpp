// Splitting a request target into path and query (RFC 9112 section 3.2).
#include "server/request_target.h"

#include <gtest/gtest.h>

#include <string>

namespace velto {
namespace {

TEST(RequestTarget, FormsPathsAndQueries) {
  // Expected splits worked out by hand from RFC 9112 section 3.2 (origin form,
  // absolute form, asterisk form) and RFC 3986 section 2.1 (percent escapes).
  const struct {
    std::string target;
    std::string path;
    std::string query;
  } cases[] = {
      {"/", "/", ""},
      {"/api/state", "/api/state", ""},
      {"/api/state?x=1&y=%20", "/api/state", "x=1&y=%20"},  // the query stays raw
      {"/a%20b/%41%7e", "/a b/A~", ""},
      {"/%2F%2f", "///", ""},  // an escaped slash decodes to a slash in the path
      {"/page#frag", "/page", ""},
      {"/page?q#frag", "/page", "q"},
      {"/page?", "/page", ""},
      {"/?a?b", "/", "a?b"},
      {"*", "*", ""},
      {"http://127.0.0.1:12398/api/state", "/api/state", ""},
      {"http://127.0.0.1:12398", "/", ""},
      {"https://localhost/x?y=1", "/x", "y=1"},
      {"http://localhost?y=1", "/", "y=1"},
      {"http://localhost#f", "/", ""},
      {"/%00", std::string("/\0", 2), ""},
  };
  for (const auto& c : cases) {
    const std::optional<RequestTarget> t = parseRequestTarget(c.target);
    ASSERT_TRUE(t) << c.target;
    EXPECT_EQ(t->path, c.path) << c.target;
    EXPECT_EQ(t->query, c.query) << c.target;
  }
}

TEST(RequestTarget, MalformedTargetsAreRefused) {
  for (const char* target : {"", "api/state", "?x=1", "#f", "**", "/%", "/%4", "/%4g", "/%g4", "/a%zz?q=1",
                             "ftp://host/x", "HTTP://host/x", "//host/x%", "http://host/%2"}) {
    EXPECT_FALSE(parseRequestTarget(target)) << target;
  }
}

}  // namespace
}  // namespace velto
