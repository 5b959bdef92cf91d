#include "intake/html/html.h"

#include <gumbo.h>

#include <cctype>
#include <filesystem>
#include <memory>

#include "base/text.h"
#include "intake/html/charset.h"
#include "intake/html/split.h"
#include "intake/html/tags.h"
#include "intake/html/text.h"
#include "intake/html/tree.h"
#include "intake/html/url.h"

namespace intake {
namespace {

// gumbo's tree building takes time in the square of the nesting depth
// (30,000 nested elements take it seconds, 100,000 minutes), so a page is
// measured before it is parsed (split.h); what the parser built is measured
// again, as the text renderer walks it recursively.
constexpr int kMaxNesting = 2000;
constexpr int kMaxTreeDepth = 2 * kMaxNesting + 64;
// gumbo looks for an attribute's name among those before it, so an element
// takes time in the square of its attributes; no real one has a hundred.
constexpr std::size_t kMaxAttributes = 1000;

std::string NestingText(int depth) {
  return "elements nested about " + std::to_string(depth) + " deep, past the " +
         std::to_string(kMaxNesting) + " a page is read with";
}

// A piece parsed: the first is a document, head and all; every later one
// goes on inside its <body>, with the elements open at its start opened
// again.
struct Piece {
  std::string text;  // a later piece's markup, which the tree points into
  std::unique_ptr<html::ParsedTree> tree;
};

void ParsePiece(std::string_view page, const HtmlPiece& piece, bool first, Piece& parsed) {
  const std::string_view slice = page.substr(piece.begin, piece.end - piece.begin);
  std::string_view text = slice;
  if (!first) {
    parsed.text = piece.reopen + std::string(slice);
    text = parsed.text;
  }
  parsed.tree = std::make_unique<html::ParsedTree>(text, !first, html::ParseBudget(text.size()));
}

bool IsElement(const GumboNode* node, GumboTag tag) {
  return node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == tag;
}

template <typename Visit>
void ForEachElement(const GumboNode* node, Visit visit) {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) return;
  if (node->type == GUMBO_NODE_ELEMENT && !visit(node)) return;
  const GumboVector& children =
      node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    ForEachElement(static_cast<const GumboNode*>(children.data[i]), visit);
  }
}

const GumboNode* FindFirst(const GumboNode* root, GumboTag tag) {
  const GumboNode* found = nullptr;
  ForEachElement(root, [&](const GumboNode* node) {
    if (found == nullptr && IsElement(node, tag)) found = node;
    return found == nullptr;
  });
  return found;
}

int LineOf(const GumboNode* node, int first_line) {
  return static_cast<int>(node->v.element.start_pos.line) + first_line - 1;
}

const char* AttributeOf(const GumboNode* node, const char* name) {
  const GumboAttribute* attribute = gumbo_get_attribute(&node->v.element.attributes, name);
  return attribute != nullptr ? attribute->value : nullptr;
}

std::string Collapsed(const GumboNode* node) {
  std::string text;
  const GumboVector& children = node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children.data[i]);
    if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE) {
      text += child->v.text.text;
    }
  }
  return CollapseBlanks(text);
}

// The address in a refresh's content ("0; url=Projects.html#Shortcomings"),
// or empty when it names none.
std::string RefreshTarget(std::string_view content) {
  const std::string lowered = LowerAscii(content);
  std::size_t at = lowered.find("url");
  if (at == std::string::npos) return "";
  at += 3;
  while (at < content.size() && IsHtmlBlank(content[at])) ++at;
  if (at >= content.size() || content[at] != '=') return "";
  std::string target = base::Trim(content.substr(at + 1));
  if (target.size() >= 2 && (target.front() == '\'' || target.front() == '"') &&
      target.back() == target.front()) {
    target = target.substr(1, target.size() - 2);
  }
  return target;
}

// What a page says about itself, from the elements of one piece: the first
// of each counts, as in a browser's view of the page.
struct PageFacts {
  SourceFields& fields;
  std::string base;
  std::string canonical;
  std::string refresh;  // where <meta http-equiv="refresh"> sends the reader
  int first_line = 1;

  bool Visit(const GumboNode* node) {
    if (IsElement(node, GUMBO_TAG_TITLE) && !fields.title.given) {
      if (std::string title = Collapsed(node); !title.empty()) {
        fields.title = {true, std::move(title), LineOf(node, first_line)};
      }
    } else if (IsElement(node, GUMBO_TAG_META)) {
      Meta(node);
    } else if (IsElement(node, GUMBO_TAG_BASE) && base.empty()) {
      if (const char* href = AttributeOf(node, "href")) base = base::Trim(href);
    } else if (IsElement(node, GUMBO_TAG_LINK) && canonical.empty()) {
      const char* rel = AttributeOf(node, "rel");
      const char* href = AttributeOf(node, "href");
      if (rel != nullptr && href != nullptr && LowerAscii(base::Trim(rel)) == "canonical") {
        canonical = base::Trim(href);
      }
    }
    return !IsElement(node, GUMBO_TAG_SCRIPT) && !IsElement(node, GUMBO_TAG_STYLE);
  }

  void Meta(const GumboNode* node) {
    const char* name = AttributeOf(node, "name");
    const char* content = AttributeOf(node, "content");
    const char* equiv = AttributeOf(node, "http-equiv");
    if (equiv != nullptr && content != nullptr && refresh.empty() &&
        LowerAscii(base::Trim(equiv)) == "refresh") {
      refresh = RefreshTarget(content);
    }
    if (name == nullptr || content == nullptr) return;
    const std::string key = LowerAscii(base::Trim(name));
    SourceField* field = nullptr;
    if (key == "number") field = &fields.number;
    if (key == "product") field = &fields.product;
    if (key == "version") field = &fields.version;
    if (key == "os") field = &fields.os;
    if (field == nullptr || field->given) return;
    *field = {true, base::Trim(content), LineOf(node, first_line)};
  }
};

// A page that is no article: a redirect with a line or two of its own (a
// refresh, or texinfo's "The node you are looking for is at" with the
// link), or a page with no word of its own. Returns what it is, or empty.
std::string PassedOver(std::string_view own_text, const std::string& refresh,
                       const std::vector<std::string>& references) {
  constexpr std::size_t kStubWords = 50;
  std::size_t words = 0;
  bool word_character = false;
  for (std::size_t i = 0; i < own_text.size(); ++i) {
    const auto c = static_cast<unsigned char>(own_text[i]);
    if (!IsHtmlBlank(own_text[i]) && (i == 0 || IsHtmlBlank(own_text[i - 1]))) ++words;
    // 0xFF is the no-break space.
    word_character = word_character || std::isalnum(c) != 0 || (c >= 0x80 && c != 0xFF);
  }
  if (!word_character) return "no text of its own";
  if (words >= kStubWords) return "";
  if (!refresh.empty()) return "a redirect to " + Printable(refresh);
  if (own_text.starts_with("The node you are looking for is at")) {
    return "a redirect to " +
           (references.empty() ? std::string("another node") : ConvertCp437ToUtf8(references[0]));
  }
  return "";
}

}  // namespace

std::string_view HtmlPageText(std::string_view bytes, std::string& storage) {
  return DecodeHtmlPage(bytes, storage);
}

bool ParseHtml(std::string_view path, std::string_view utf8, const SourceOptions& options,
               SourceFields& fields, std::string& body, std::vector<UnmappedCharacter>& unmapped,
               int& missing_line, std::string& passed_over, std::vector<SourceProblem>& errors) {
  const HtmlSplit split = SplitHtmlPage(utf8);
  if (split.deepest > kMaxNesting) {
    errors.push_back({std::string(path), 0, NestingText(split.deepest)});
    return false;
  }
  if (split.most_attributes > kMaxAttributes) {
    errors.push_back({std::string(path), 0,
                      "an element with " + std::to_string(split.most_attributes) +
                          " attributes, past the " + std::to_string(kMaxAttributes) +
                          " a page is read with"});
    return false;
  }
  PageFacts facts{fields, {}, {}, {}, 1};
  std::unique_ptr<HtmlText> text;
  for (std::size_t i = 0; i < split.pieces.size(); ++i) {
    const HtmlPiece& piece = split.pieces[i];
    Piece parsed;
    ParsePiece(utf8, piece, i == 0, parsed);
    if (parsed.tree->result() == html::ParsedTree::Result::kOverBudget) {
      const std::size_t size = piece.end - piece.begin;
      errors.push_back({std::string(path), piece.first_line,
                        "the markup makes the parser build more than " +
                            std::to_string(html::ParseBudget(size) >> 20) + " MiB for " +
                            std::to_string(size) +
                            " bytes of page (elements opened again and again?)"});
      return false;
    }
    const GumboOutput* output = parsed.tree->output();
    if (output == nullptr || output->root == nullptr) {
      errors.push_back(
          {std::string(path), piece.first_line, "the page could not be parsed as HTML"});
      return false;
    }
    if (const int depth = html::TreeDepth(output->document); depth > kMaxTreeDepth) {
      errors.push_back({std::string(path), piece.first_line, NestingText(depth)});
      return false;
    }
    facts.first_line = piece.first_line;
    ForEachElement(output->root, [&](const GumboNode* node) { return facts.Visit(node); });
    if (i == 0) {
      const GumboNode* head = FindFirst(output->root, GUMBO_TAG_HEAD);
      missing_line = head != nullptr ? LineOf(head, 1) : 1;
      // Links are read against <base>, which stands in the head.
      HtmlTextOptions text_options{!options.no_links, facts.base, true};
      text = std::make_unique<HtmlText>(text_options, unmapped);
      if (const GumboNode* page_body = FindFirst(output->root, GUMBO_TAG_BODY)) {
        text->Add(page_body, 1);
      }
    } else {
      text->Add(output->root, piece.first_line);
    }
  }
  body = text->Finish();
  passed_over = PassedOver(std::string_view(body).substr(0, text->own_length()), facts.refresh,
                           text->references());
  if (!text->first_heading().empty()) {
    fields.heading = {true, ConvertCp437ToUtf8(text->first_heading()), text->first_heading_line()};
  }
  // Only an address of its own says where the page lives: "../" says nothing.
  for (const std::string* url : {&facts.canonical, &facts.base}) {
    if (fields.origin_url.empty() && IsAbsoluteUrl(*url)) fields.origin_url = *url;
  }
  if (!fields.title.given && !text->first_heading().empty()) {
    fields.title = {true, ConvertCp437ToUtf8(text->first_heading()), text->first_heading_line()};
  }
  if (!fields.title.given) {
    fields.title = {true, std::filesystem::path(path).stem().string(), missing_line};
  }
  return true;
}

}  // namespace intake
