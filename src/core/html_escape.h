#pragma once
// The three escapers of server-built HTML; each keeps its own character set.
#include <string>
#include <string_view>

namespace zx {

// & < > " ' as &amp; &lt; &gt; &quot; &#39;: for element content and attribute values alike.
std::string html_escape(std::string_view text);

// & < > only: element content where quotes may stay (stage lines).
std::string escape_html(std::string_view text);

// & < > " only.
std::string escape_html_with_quotes(std::string_view text);

}  // namespace zx
