#pragma once
// The product's web pages, opened in the system browser. The program reaches the
// network nowhere else.

namespace links {

constexpr const char* webSite = "https://example.com/?v=5";
constexpr const char* support = "https://example.com/support.html?v=5";
constexpr const char* tutorials = "https://example.com/tutorials.html?v=5";
constexpr const char* facebook = "https://example.com/facebook/orvelle";

} // namespace links
