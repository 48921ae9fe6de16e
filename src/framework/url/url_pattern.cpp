// WHATWG URL Pattern Standard: tokenizer, constructor string parser, pattern parser and
// component compilation. Instead of generating a regular expression, each component's part
// list is compiled into a small NFA (the same language as the standard's expression) that
// test() runs in time linear in the input.

#include "framework/url/url_pattern.h"

#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "framework/url/unicode_support.h"
#include "framework/url/url_internal.h"

namespace harrowdeck::url {

namespace pattern_detail {

// Thrown inside this file only; compile() turns it into an error value.
struct PatternError {
    // The reason alone; compile() puts the quoted pattern text in front of it when it builds the
    // error value.
    std::string text;
};

// Called from the tokenizer, both parsers, the encoding callbacks and Matcher::part(). The throw
// unwinds straight to the catch in UrlPattern::compile(), so code that uses these classes outside
// that try block would let PatternError escape.
[[noreturn]] void fail(std::string text) { throw PatternError{std::move(text)}; }

// ---------------------------------------------------------------------------------------------
// Tokenizer

enum class TokenType {
    Open,
    Close,
    // The value is the text between the outer parentheses, without them.
    Regexp,
    // The value leaves out the leading ":".
    Name,
    Char,
    // The value is the code point after the backslash, without the backslash.
    EscapedChar,
    OtherModifier,
    // Either a wildcard group or a "zero or more" modifier. The tokenizer does not decide;
    // PatternParser does, from what stands before it.
    Asterisk,
    // Closes every token list with an empty value and an index equal to the input length, so the
    // list is never empty.
    End,
    // Produced under the lenient policy only; a strict tokenizer throws instead.
    InvalidChar,
};

// One lexical unit of a pattern. Index and value can point at different places, because value
// drops syntax such as ":" or "\".
struct Token {
    TokenType type = TokenType::InvalidChar;
    // Offset in code points of the token's first character, syntax included. In "/:id" the Name
    // token has index 1 and value "id". ConstructorStringParser cuts components at these offsets,
    // so they must refer to the original input.
    size_t index = 0;
    std::u32string value;
};

// Tests one code point of a ":name" group. Zero-width non-joiner (0x200C) and joiner (0x200D) are
// accepted after the first position only, as in JavaScript identifiers.
bool is_valid_name_code_point(char32_t c, bool first) {
    if (first) return c == '$' || c == '_' || detail::is_id_start(c);
    return c == '$' || c == 0x200C || c == 0x200D ||
           detail::is_id_continue(c);
}

bool is_ascii(char32_t c) { return c <= 0x7F; }

class Tokenizer {
public:
    Tokenizer(const std::u32string& input, bool strict) : input_(input), strict_(strict) {}

    std::vector<Token> run() {
        const size_t length = input_.size();
        while (index_ < length) {
            // index_ stays at the start of the current token while next_index_ runs ahead;
            // add_token() later moves index_ past the token, which is what makes this loop
            // advance.
            seek_and_get_next_code_point(index_);
            if (code_point_ == '*') {
                add_token_with_default_position_and_length(TokenType::Asterisk);
                continue;
            }
            if (code_point_ == '+' || code_point_ == '?') {
                add_token_with_default_position_and_length(TokenType::OtherModifier);
                continue;
            }
            if (code_point_ == '\\') {
                // A backslash in last position has nothing to escape, and reading on would go past
                // the end of the input.
                if (index_ == length - 1) {
                    process_tokenizing_error(next_index_, index_);
                    continue;
                }
                // The value starts after the backslash while the token's index still points at it,
                // so a component cut at this token excludes the backslash as well.
                const size_t escaped_index = next_index_;
                get_next_code_point();
                add_token_with_default_length(TokenType::EscapedChar, next_index_, escaped_index);
                continue;
            }
            if (code_point_ == '{') {
                add_token_with_default_position_and_length(TokenType::Open);
                continue;
            }
            if (code_point_ == '}') {
                add_token_with_default_position_and_length(TokenType::Close);
                continue;
            }
            if (code_point_ == ':') {
                size_t name_position = next_index_;
                const size_t name_start = name_position;
                // Extends the name as long as code points qualify. On a break name_position still
                // points at the rejected code point, so that one is tokenized afresh. For ":id/"
                // the scan starts at 1, stops at 3 on "/", and yields "id".
                while (name_position < length) {
                    seek_and_get_next_code_point(name_position);
                    if (!is_valid_name_code_point(code_point_, name_position == name_start)) break;
                    name_position = next_index_;
                }
                if (name_position <= name_start) {
                    process_tokenizing_error(name_start, index_);
                    continue;
                }
                add_token_with_default_length(TokenType::Name, name_position, name_start);
                continue;
            }
            if (code_point_ == '(') {
                tokenize_regexp();
                continue;
            }
            add_token_with_default_position_and_length(TokenType::Char);
        }
        // index_ equals the input length here, so the value is an empty substring taken at the
        // end, which substr() permits.
        add_token_with_default_length(TokenType::End, index_, index_);
        return std::move(tokens_);
    }

private:
    // Adds either a regexp token or (lenient policy) an invalid-char token.
    void tokenize_regexp() {
        const size_t length = input_.size();
        // Counts open parentheses, starting with the one already read. Each error below resumes at
        // regexp_start in lenient mode, so just the "(" becomes InvalidChar and the text after it
        // is tokenized as ordinary pattern text.
        int depth = 1;
        size_t regexp_position = next_index_;
        const size_t regexp_start = regexp_position;
        while (regexp_position < length) {
            seek_and_get_next_code_point(regexp_position);
            if (!is_ascii(code_point_)) {
                process_tokenizing_error(regexp_start, index_);
                return;
            }
            // A group may not open with "?", which rules out forms such as "(?:a)" as the whole
            // group.
            if (regexp_position == regexp_start && code_point_ == '?') {
                process_tokenizing_error(regexp_start, index_);
                return;
            }
            // Skips the escaped character too, so that "\(" and "\)" do not change the depth.
            if (code_point_ == '\\') {
                if (regexp_position == length - 1) {
                    process_tokenizing_error(regexp_start, index_);
                    return;
                }
                get_next_code_point();
                if (!is_ascii(code_point_)) {
                    process_tokenizing_error(regexp_start, index_);
                    return;
                }
                regexp_position = next_index_;
                continue;
            }
            if (code_point_ == ')') {
                --depth;
                if (depth == 0) {
                    // Moves past the closing parenthesis; the length computation below takes that
                    // one position off again.
                    regexp_position = next_index_;
                    break;
                }
            } else if (code_point_ == '(') {
                ++depth;
                if (regexp_position == length - 1) {
                    process_tokenizing_error(regexp_start, index_);
                    return;
                }
                // Looks one code point ahead: a nested "(" must be followed by "?", so capturing
                // groups inside a group are refused. The position is then restored so that the "?"
                // is scanned as normal content.
                const size_t temporary_position = next_index_;
                get_next_code_point();
                if (code_point_ != '?') {
                    process_tokenizing_error(regexp_start, index_);
                    return;
                }
                next_index_ = temporary_position;
            }
            regexp_position = next_index_;
        }
        // The input ended before the outer parenthesis was closed.
        if (depth != 0) {
            process_tokenizing_error(regexp_start, index_);
            return;
        }
        // regexp_position is one past the ")". For "(ab)" the start is 1 and the position 4,
        // giving length 2; "()" gives 0 and is rejected.
        const size_t regexp_length = regexp_position - regexp_start - 1;
        if (regexp_length == 0) {
            process_tokenizing_error(regexp_start, index_);
            return;
        }
        add_token(TokenType::Regexp, regexp_position, regexp_start, regexp_length);
    }

    // Does no bounds check: callers must first make sure that next_index_ is below the input
    // length.
    void get_next_code_point() {
        code_point_ = input_[next_index_];
        ++next_index_;
    }
    void seek_and_get_next_code_point(size_t index) {
        next_index_ = index;
        get_next_code_point();
    }
    // The sole place that moves index_. The token records the old index_ before the cursor jumps
    // to next_position, so the two statements must keep this order.
    void add_token(TokenType type, size_t next_position, size_t value_position,
                   size_t value_length) {
        tokens_.push_back(Token{type, index_, input_.substr(value_position, value_length)});
        index_ = next_position;
    }
    void add_token_with_default_length(TokenType type, size_t next_position,
                                       size_t value_position) {
        add_token(type, next_position, value_position, next_position - value_position);
    }
    void add_token_with_default_position_and_length(TokenType type) {
        add_token_with_default_length(type, next_index_, index_);
    }
    // Strict mode reports value_position in the message and does not return. Lenient mode covers
    // the range from value_position to next_position with one InvalidChar token.
    void process_tokenizing_error(size_t next_position, size_t value_position) {
        if (strict_) fail("invalid pattern syntax at position " + std::to_string(value_position));
        add_token_with_default_length(TokenType::InvalidChar, next_position, value_position);
    }

    // Held by reference, so the string must outlive the tokenizer. The tokens own copies of their
    // values.
    const std::u32string& input_;
    const bool strict_;
    std::vector<Token> tokens_;
    size_t index_ = 0;
    // Position of the next code point to read; it may run ahead of index_ while a name or regexp
    // is being scanned.
    size_t next_index_ = 0;
    char32_t code_point_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Parts

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
// How often a part may occur: once, "?", "*" or "+".
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

// One element of a parsed component: fixed text, or a group with the text attached to it. The
// modifier covers prefix and suffix along with the group, so "{-:id}?" makes the "-" optional too.
struct Part {
    PartType type = PartType::FixedText;
    // Left empty for both wildcard types, whose meaning follows from the type and the delimiter.
    std::u32string value;  // fixed text (encoded, ASCII) or the regexp
    Modifier modifier = Modifier::None;
    // Empty for fixed text. For groups it is the given name or a running number, and it serves to
    // detect duplicates.
    std::u32string name;
    std::string prefix;  // encoded
    std::string suffix;  // encoded
};

struct Options {
    // The character a ":name" group cannot cross.
    char32_t delimiter = 0;  // 0: none
    // When this character stands unescaped right before a group, it becomes the group's prefix
    // rather than fixed text. That is why "/a/:id?" in a pathname also matches "/a".
    char32_t prefix = 0;     // 0: none
};

constexpr Options kDefaultOptions{};
// A named group stays within one label, but the dot before it remains mandatory: "a.:b?" does not
// match "a".
constexpr Options kHostnameOptions{'.', 0};
constexpr Options kPathnameOptions{'/', '/'};

using EncodingCallback = std::function<std::string(std::u32string_view)>;

// Serves segment_wildcard_regexp(), whose result is compared as text. No regular expression is
// run, so what counts is that the escaping equals what a pattern author would write.
std::u32string escape_regexp_string(std::u32string_view input) {
    std::u32string result;
    for (char32_t c : input) {
        switch (c) {
            case '.': case '+': case '*': case '?': case '^': case '$': case '{': case '}':
            case '(': case ')': case '[': case ']': case '|': case '/': case '\\':
                result += '\\';
                break;
            default:
                break;
        }
        result += c;
    }
    return result;
}

// Gives "[^\/]+?" for "/", "[^\.]+?" for "." and "[^]+?" without a delimiter. PatternParser uses
// it as the marker by which it recognizes a segment wildcard.
std::u32string segment_wildcard_regexp(const Options& options) {
    std::u32string result = U"[^";
    if (options.delimiter != 0) result += escape_regexp_string(std::u32string(1, options.delimiter));
    result += U"]+?";
    return result;
}

// Widens byte by byte without decoding, so it is meant for ASCII, such as the canonicalizers'
// percent-encoded output.
std::u32string to_u32(std::string_view ascii) { return std::u32string(ascii.begin(), ascii.end()); }

// Turns the strict token list of one component into parts. Literal characters collect in
// pending_fixed_value_ and are flushed as one part when a group, a modified "{...}" or the end
// arrives; the callback encodes all literal text on the way. Use an instance for one run() only.
class PatternParser {
public:
    PatternParser(const std::u32string& input, const Options& options, EncodingCallback callback)
        : options_(options),
          callback_(std::move(callback)),
          segment_wildcard_regexp_(segment_wildcard_regexp(options)),
          tokens_(Tokenizer(input, true).run()) {}

    std::vector<Part> run() {
        while (index_ < tokens_.size()) {
            // A single character is taken first because it may turn out to be the prefix of a
            // group that follows. If no group follows, it is handled below as fixed text.
            const Token* char_token = try_consume(TokenType::Char);
            const Token* name_token = try_consume(TokenType::Name);
            const Token* regexp_or_wildcard_token = try_consume_regexp_or_wildcard(name_token);
            if (name_token != nullptr || regexp_or_wildcard_token != nullptr) {
                std::u32string prefix = char_token != nullptr ? char_token->value : U"";
                // Only the configured prefix character stays attached to the group. In the
                // pathname "/a/:id" the second "/" does; in the hostname "a.:b" the dot goes to
                // the fixed text instead.
                if (!prefix.empty() &&
                    (options_.prefix == 0 || prefix != std::u32string(1, options_.prefix))) {
                    pending_fixed_value_ += prefix;
                    prefix.clear();
                }
                // Flushing before the group is added keeps the parts in input order.
                maybe_add_part_from_pending_fixed_value();
                const Token* modifier_token = try_consume_modifier();
                add_part(prefix, name_token, regexp_or_wildcard_token, U"", modifier_token);
                continue;
            }
            const Token* fixed_token = char_token;
            // Escaped characters are tried after the group check, so they never become a prefix:
            // in "\/:id?" the slash stays mandatory while the group is optional.
            if (fixed_token == nullptr) fixed_token = try_consume(TokenType::EscapedChar);
            if (fixed_token != nullptr) {
                pending_fixed_value_ += fixed_token->value;
                continue;
            }
            // Inside braces any literal text can be prefix or suffix, whatever options_.prefix
            // says: "{-:id-}?" has prefix "-" and suffix "-". At most one name and one regexp or
            // wildcard fit, and a nested "{" fails at the required Close.
            if (try_consume(TokenType::Open) != nullptr) {
                const std::u32string prefix = consume_text();
                name_token = try_consume(TokenType::Name);
                regexp_or_wildcard_token = try_consume_regexp_or_wildcard(name_token);
                const std::u32string suffix = consume_text();
                consume_required(TokenType::Close);
                const Token* modifier_token = try_consume_modifier();
                add_part(prefix, name_token, regexp_or_wildcard_token, suffix, modifier_token);
                continue;
            }
            // What is left must be the End token. A stray "}" or a "+" or "?" with nothing to
            // modify ends up here and is reported as a syntax error.
            maybe_add_part_from_pending_fixed_value();
            consume_required(TokenType::End);
        }
        return std::move(parts_);
    }

private:
    // Advances only when the type matches. The returned pointer stays valid for the parser's
    // lifetime because tokens_ is const.
    const Token* try_consume(TokenType type) {
        if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
        return &tokens_[index_++];
    }
    const Token* try_consume_modifier() {
        const Token* token = try_consume(TokenType::OtherModifier);
        if (token != nullptr) return token;
        return try_consume(TokenType::Asterisk);
    }
    // A "*" counts as a wildcard only if neither a name nor a regexp came first; otherwise it is
    // left for try_consume_modifier(). So ":id*" is a repeated name, and in "**" the first star is
    // the wildcard and the second its modifier.
    const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
        const Token* token = try_consume(TokenType::Regexp);
        if (name_token == nullptr && token == nullptr) token = try_consume(TokenType::Asterisk);
        return token;
    }
    void consume_required(TokenType type) {
        if (try_consume(type) == nullptr) {
            const size_t at = index_ < tokens_.size() ? tokens_[index_].index : 0;
            fail("invalid pattern syntax at position " + std::to_string(at));
        }
    }
    // Returns raw text, possibly empty; add_part() does the encoding.
    std::u32string consume_text() {
        std::u32string result;
        for (;;) {
            const Token* token = try_consume(TokenType::Char);
            if (token == nullptr) token = try_consume(TokenType::EscapedChar);
            if (token == nullptr) break;
            result += token->value;
        }
        return result;
    }
    // Encodes the whole run at once, so the canonicalizer sees neighbouring characters together. A
    // callback made by required() throws here if the text cannot belong to the component.
    void maybe_add_part_from_pending_fixed_value() {
        if (pending_fixed_value_.empty()) return;
        Part part;
        part.type = PartType::FixedText;
        part.value = to_u32(callback_(pending_fixed_value_));
        pending_fixed_value_.clear();
        parts_.push_back(std::move(part));
    }
    void add_part(const std::u32string& prefix, const Token* name_token,
                  const Token* regexp_or_wildcard_token, const std::u32string& suffix,
                  const Token* modifier_token) {
        Modifier modifier = Modifier::None;
        if (modifier_token != nullptr) {
            if (modifier_token->value == U"?") modifier = Modifier::Optional;
            else if (modifier_token->value == U"*") modifier = Modifier::ZeroOrMore;
            else if (modifier_token->value == U"+") modifier = Modifier::OneOrMore;
        }
        // Braces without group or modifier are mere grouping, so their text joins the surrounding
        // run: "a{b}c" becomes the single fixed text "abc". The suffix needs no handling, since
        // without a group in between the prefix has already taken all the text.
        if (name_token == nullptr && regexp_or_wildcard_token == nullptr &&
            modifier == Modifier::None) {
            pending_fixed_value_ += prefix;
            return;
        }
        maybe_add_part_from_pending_fixed_value();
        if (name_token == nullptr && regexp_or_wildcard_token == nullptr) {
            // An empty "{}?" has nothing to repeat and adds no part.
            if (prefix.empty()) return;
            Part part;
            part.type = PartType::FixedText;
            part.value = to_u32(callback_(prefix));
            part.modifier = modifier;
            parts_.push_back(std::move(part));
            return;
        }
        std::u32string regexp_value;
        // Picks the expression text: a bare name stands for the segment wildcard, "*" for ".*",
        // and an explicit regexp for itself. A name with a regexp uses the regexp.
        if (regexp_or_wildcard_token == nullptr) {
            regexp_value = segment_wildcard_regexp_;
        } else if (regexp_or_wildcard_token->type == TokenType::Asterisk) {
            regexp_value = U".*";
        } else {
            regexp_value = regexp_or_wildcard_token->value;
        }
        PartType type = PartType::Regexp;
        // Classifies by text, so "(.*)" equals "*", and "([^\/]+?)" in a pathname equals a plain
        // segment group. These spellings therefore work although Matcher refuses every group that
        // remains of type Regexp.
        if (regexp_value == segment_wildcard_regexp_) {
            type = PartType::SegmentWildcard;
            regexp_value.clear();
        } else if (regexp_value == U".*") {
            type = PartType::FullWildcard;
            regexp_value.clear();
        }
        std::u32string name;
        if (name_token != nullptr) {
            name = name_token->value;
        } else {
            // Unnamed groups are numbered "0", "1" and so on in order of appearance; named groups
            // do not use up a number.
            name = to_u32(std::to_string(next_numeric_name_++));
        }
        // Fixed-text parts have empty names and cannot clash, as a group name has at least one
        // character.
        for (const Part& existing : parts_)
            if (existing.name == name) fail("duplicate group name");
        Part part;
        part.type = type;
        part.value = std::move(regexp_value);
        part.modifier = modifier;
        part.name = std::move(name);
        // Prefix, suffix and fixed text are encoded apart from each other, so each must be
        // acceptable to the callback by itself.
        part.prefix = callback_(prefix);
        part.suffix = callback_(suffix);
        parts_.push_back(std::move(part));
    }

    const Options options_;
    const EncodingCallback callback_;
    // The wildcard text for this component's delimiter, compared with each group in add_part().
    const std::u32string segment_wildcard_regexp_;
    const std::vector<Token> tokens_;
    std::vector<Part> parts_;
    // Raw literal text not yet turned into a part. run() flushes it before it requires the End
    // token, so nothing is lost at the end of the input.
    std::u32string pending_fixed_value_;
    size_t index_ = 0;
    size_t next_numeric_name_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Matching: a Thompson NFA over the bytes of a component. URL components are ASCII, so byte
// matching gives the standard's code-point results.

class Matcher {
public:
    // Chooses the cheapest form that accepts the same inputs: an equality test, a prefix test or
    // the automaton. The options must be those the parts were parsed with, because the delimiter
    // gives segment wildcards their meaning.
    static Matcher compile(const std::vector<Part>& parts, const Options& options) {
        Matcher m;
        // Without parts kind_ becomes Exact and exact_ stays empty, so just the empty string
        // matches; an empty port pattern relies on this.
        if (parts.empty()) {
            m.kind_ = Kind::Exact;
            return m;
        }
        if (parts.size() == 1 && parts[0].type == PartType::FixedText &&
            parts[0].modifier == Modifier::None) {
            m.kind_ = Kind::Exact;
            m.exact_ = to_ascii(parts[0].value);
            return m;
        }
        // Fixed text followed by a final "*" (e.g. "/app/*"): a prefix test.
        const Part& last = parts.back();
        if (last.type == PartType::FullWildcard && last.suffix.empty() &&
            (last.modifier == Modifier::None || last.prefix.empty())) {
            bool fixed_before = true;
            std::string prefix;
            for (size_t i = 0; i + 1 < parts.size(); ++i) {
                if (parts[i].type != PartType::FixedText || parts[i].modifier != Modifier::None) {
                    fixed_before = false;
                    break;
                }
                prefix += to_ascii(parts[i].value);
            }
            if (fixed_before) {
                m.kind_ = Kind::PrefixThenAnyLine;
                m.exact_ = prefix + last.prefix;
                return m;
            }
        }
        m.kind_ = Kind::Automaton;
        // Has to be set before the parts are built, because group() reads it; -1 means that there
        // is no delimiter.
        m.delimiter_ = options.delimiter == 0 ? -1 : static_cast<int>(options.delimiter);
        // Starts with an empty fragment so that the loop can append each part in the same way.
        Fragment whole = m.literal("");
        for (const Part& part : parts) whole = m.concat(whole, m.part(part));
        // Added last and joined to every exit still open, which completes the automaton.
        const int match = m.add_node(Node{NodeKind::Match});
        m.patch(whole, match);
        m.start_ = whole.start;
        return m;
    }

    // Tests the whole input, not a substring. The automaton advances a set of states byte by byte
    // without backtracking, so the time is bounded by input length times node count. All working
    // storage is local, and the matcher is not modified.
    bool matches(std::string_view input) const {
        switch (kind_) {
            case Kind::Exact:
                return input == exact_;
            case Kind::PrefixThenAnyLine:
                // An input shorter than the prefix already fails the comparison. The search for
                // line breaks starts after the prefix because ".*" stops at "\n" and "\r".
                return input.substr(0, exact_.size()) == exact_ &&
                       input.find_first_of("\n\r", exact_.size()) == std::string_view::npos;
            case Kind::Automaton:
                break;
        }
        std::vector<int> current;
        std::vector<int> next;
        std::vector<int> stack;
        // Holds for each node the generation in which it was last added. Raising the generation
        // empties the set at once, without clearing the vector for every byte; counting starts at
        // 1 because 0 means "not yet added".
        std::vector<uint32_t> marks(nodes_.size(), 0);
        uint32_t generation = 1;
        add_state(current, start_, marks, generation, stack);
        for (unsigned char byte : input) {
            // Must change before states are added for this byte, or nodes reached in the previous
            // step would be taken as already present.
            ++generation;
            next.clear();
            for (int state : current) {
                const Node& node = nodes_[state];
                if (accepts(node, byte)) add_state(next, node.out, marks, generation, stack);
            }
            current.swap(next);
            // No state survived, so the rest of the input cannot lead to a match.
            if (current.empty()) return false;
        }
        // Match counts only after the last byte. A Match state reached earlier accepts no byte and
        // drops out, which is how matches are anchored at the end.
        for (int state : current)
            if (nodes_[state].kind == NodeKind::Match) return true;
        return false;
    }

private:
    enum class Kind { Exact, PrefixThenAnyLine, Automaton };
    // The first four consume one byte. Epsilon and Split consume nothing and are followed inside
    // add_state(), so they do not enter a state list.
    enum class NodeKind { Byte, AnyByte, NotLineTerminator, NotDelimiter, Epsilon, Split, Match };

    // Exits are indexes into nodes_, not pointers, because the vector may reallocate while it
    // grows. Split uses both exits, the other kinds at most out.
    struct Node {
        NodeKind kind;
        // The byte to equal for Byte, the delimiter to avoid for NotDelimiter, unused otherwise.
        unsigned char byte = 0;
        int out = -1;
        int out1 = -1;
    };
    // A partly built automaton: its start node and the dangling exits (node, which exit).
    struct Fragment {
        int start;
        std::vector<std::pair<int, int>> exits;
    };

    // Narrows each code point to one byte; the values passed in are encoded text widened earlier
    // by to_u32().
    static std::string to_ascii(const std::u32string& s) {
        std::string out;
        for (char32_t c : s) out += static_cast<char>(c);
        return out;
    }

    bool accepts(const Node& node, unsigned char byte) const {
        switch (node.kind) {
            case NodeKind::Byte: return byte == node.byte;
            case NodeKind::AnyByte: return true;
            case NodeKind::NotLineTerminator: return byte != '\n' && byte != '\r';
            case NodeKind::NotDelimiter: return byte != node.byte;
            default: return false;
        }
    }

    // Adds `first` and every state reachable from it without consuming input.
    void add_state(std::vector<int>& list, int first, std::vector<uint32_t>& marks,
                   uint32_t generation, std::vector<int>& stack) const {
        // The caller's stack is reused to spare an allocation per call. The marks limit each node
        // to one visit per generation, which also ends the cycles that arise when a repeated group
        // can match nothing, as in a ".*" that is itself repeated.
        stack.assign(1, first);
        while (!stack.empty()) {
            const int state = stack.back();
            stack.pop_back();
            if (state < 0 || marks[state] == generation) continue;
            marks[state] = generation;
            const Node& node = nodes_[state];
            if (node.kind == NodeKind::Epsilon) {
                stack.push_back(node.out);
            } else if (node.kind == NodeKind::Split) {
                // The order of the two branches has no effect on the result, since just the
                // presence of a state counts.
                stack.push_back(node.out1);
                stack.push_back(node.out);
            } else {
                list.push_back(state);
            }
        }
    }

    int add_node(Node node) {
        nodes_.push_back(node);
        return static_cast<int>(nodes_.size()) - 1;
    }
    // In the exit pairs 0 stands for out and any other value for out1.
    void patch(const Fragment& fragment, int target) {
        for (auto [node, exit] : fragment.exits) (exit == 0 ? nodes_[node].out : nodes_[node].out1) = target;
    }
    // Joins a's open exits to b's start; what remains open is b's exits. A fragment must be used
    // in one place only, as a later patch would redirect its exits.
    Fragment concat(Fragment a, Fragment b) {
        patch(a, b.start);
        return Fragment{a.start, std::move(b.exits)};
    }
    Fragment literal(std::string_view text) {
        // Empty text still gets a node, so every fragment has a start that others can be joined
        // to.
        if (text.empty()) {
            const int n = add_node(Node{NodeKind::Epsilon});
            return Fragment{n, {{n, 0}}};
        }
        // The nodes of one literal are added in a row, so node n - 1 is the preceding character.
        // "ab" becomes two Byte nodes, with the second one's exit open.
        const int first = static_cast<int>(nodes_.size());
        for (size_t i = 0; i < text.size(); ++i) {
            const int n = add_node(Node{NodeKind::Byte, static_cast<unsigned char>(text[i])});
            if (i > 0) nodes_[n - 1].out = n;
        }
        return Fragment{first, {{static_cast<int>(nodes_.size()) - 1, 0}}};
    }
    // The split either enters a or leaves at once; both ways out stay open for the next fragment.
    Fragment optional(Fragment a) {
        const int split = add_node(Node{NodeKind::Split, 0, a.start});
        a.exits.emplace_back(split, 1);
        return Fragment{split, std::move(a.exits)};
    }
    // After each pass a returns to the split, whose second exit leaves the loop. Entry is at the
    // split, so zero passes are possible.
    Fragment star(Fragment a) {
        const int split = add_node(Node{NodeKind::Split, 0, a.start});
        patch(a, split);
        return Fragment{split, {{split, 1}}};
    }
    // The same loop as star(), but entered at a, so at least one pass is needed.
    Fragment plus(Fragment a) {
        const int split = add_node(Node{NodeKind::Split, 0, a.start});
        patch(a, split);
        return Fragment{a.start, {{split, 1}}};
    }
    Fragment apply(Modifier modifier, Fragment a) {
        switch (modifier) {
            case Modifier::None: return a;
            case Modifier::Optional: return optional(std::move(a));
            case Modifier::ZeroOrMore: return star(std::move(a));
            case Modifier::OneOrMore: return plus(std::move(a));
        }
        return a;
    }
    Fragment single(NodeKind kind, unsigned char byte = 0) {
        const int n = add_node(Node{kind, byte});
        return Fragment{n, {{n, 0}}};
    }
    // The group's own expression: "[^<delimiter>]+?" or ".*".
    Fragment group(const Part& part) {
        // Laziness, as in "+?", does not matter here: there are no captures, and whether a match
        // exists does not depend on greediness.
        if (part.type == PartType::FullWildcard) return star(single(NodeKind::NotLineTerminator));
        // "[^]" excludes nothing, so unlike ".*" this accepts line breaks as well, and it needs at
        // least one byte.
        if (delimiter_ < 0) return plus(single(NodeKind::AnyByte));
        return plus(single(NodeKind::NotDelimiter, static_cast<unsigned char>(delimiter_)));
    }
    // Builds one part including prefix, suffix and modifier. Nodes are created anew for every use
    // of a group, since a fragment cannot be shared.
    Fragment part(const Part& part) {
        if (part.type == PartType::FixedText)
            return apply(part.modifier, literal(to_ascii(part.value)));
        // Regexp groups that add_part() did not recognize as a wildcard stop the compilation here
        // with an error.
        if (part.type == PartType::Regexp) {
            fail("regular expression groups are not supported: (" +
                 detail::encode_utf8(part.value) + ")");
        }
        if (part.prefix.empty() && part.suffix.empty()) return apply(part.modifier, group(part));
        // With at most one occurrence, prefix, group and suffix form one unit that is present or
        // absent as a whole.
        if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
            Fragment f = concat(concat(literal(part.prefix), group(part)), literal(part.suffix));
            return apply(part.modifier, std::move(f));
        }
        // prefix group (suffix prefix group)* suffix, optional as a whole for "*".
        Fragment repeated = concat(concat(literal(part.suffix), literal(part.prefix)), group(part));
        // Suffix and prefix stand between repetitions. For "/:path+" the prefix is "/" and the
        // suffix empty, so "/a/b" matches as "/", "a", then one repetition "/", "b", while "/a/"
        // fails because the group needs a byte. With "*" the empty string is accepted too.
        Fragment f = concat(concat(concat(literal(part.prefix), group(part)), star(std::move(repeated))),
                            literal(part.suffix));
        return part.modifier == Modifier::ZeroOrMore ? optional(std::move(f)) : f;
    }

    // Decides which of the following fields are used: exact_ for the first two kinds, the nodes
    // for Automaton.
    Kind kind_ = Kind::Exact;
    // The full text for Exact, the required prefix for PrefixThenAnyLine.
    std::string exact_;
    std::vector<Node> nodes_;
    int start_ = -1;
    int delimiter_ = -1;
};

// Parses and compiles one component. The same options go to both steps, so that the parser's
// wildcards and the matcher's delimiter agree.
Matcher compile_component(const std::u32string& input, const EncodingCallback& callback,
                          const Options& options) {
    return Matcher::compile(PatternParser(input, options, callback).run(), options);
}

// Wraps a canonicalizer that can reject its input, turning nullopt into a PatternError that shows
// the raw text. The component pointer is stored, not copied, so pass a string literal.
EncodingCallback required(std::optional<std::string> (*canonicalize)(std::u32string_view),
                          const char* component) {
    return [canonicalize, component](std::u32string_view value) {
        auto result = canonicalize(value);
        if (!result) fail(std::string("invalid ") + component + ": " + detail::encode_utf8(value));
        return std::move(*result);
    };
}

// For canonicalizers that return a string for any input, so no error path is needed.
EncodingCallback infallible(std::string (*canonicalize)(std::u32string_view)) {
    return [canonicalize](std::u32string_view value) { return canonicalize(value); };
}

// Asks whether the pattern accepts at least one special scheme, rather than whether it is one. So
// "http{s}?" and "*" both count as special.
bool matches_special_scheme(const Matcher& protocol) {
    for (const char* scheme : {"ftp", "file", "http", "https", "ws", "wss"})
        if (protocol.matches(scheme)) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Constructor string parser

enum Component { kProtocol, kUsername, kPassword, kHostname, kPort, kPathname, kSearch, kHash };
using Init = std::array<std::optional<std::u32string>, 8>;

class ConstructorStringParser {
public:
    explicit ConstructorStringParser(const std::u32string& input)
        : input_(input), tokens_(Tokenizer(input, false).run()) {}

    Init run() {
        while (token_index_ < tokens_.size()) {
            // Advance by one token by default. change_state() and rewind() set this to 0 because
            // they have already placed token_index_.
            token_increment_ = 1;
            if (tokens_[token_index_].type == TokenType::End) {
                // The input ended without a protocol suffix, so it is split as a relative pattern:
                // by its first token it is a hash, a search or a pathname. The protocol stays
                // unset, and compile() then rejects the pattern.
                if (state_ == State::Init) {
                    rewind();
                    if (is_hash_prefix()) {
                        change_state(State::Hash, 1);
                    } else if (is_search_prefix()) {
                        change_state(State::Search, 1);
                    } else {
                        change_state(State::Pathname, 0);
                    }
                    token_index_ += token_increment_;
                    continue;
                }
                if (state_ == State::Authority) {
                    rewind_and_set_state(State::Hostname);
                    token_index_ += token_increment_;
                    continue;
                }
                change_state(State::Done, 0);
                break;
            }
            // Delimiters inside "{...}" belong to the group and do not end a component, so
            // everything up to the matching close is skipped.
            if (is_group_open()) {
                ++group_depth_;
                token_index_ += token_increment_;
                continue;
            }
            if (group_depth_ > 0) {
                // The closing token itself goes on to the switch, where it matches none of the
                // delimiter tests.
                if (is_group_close()) {
                    --group_depth_;
                } else {
                    token_index_ += token_increment_;
                    continue;
                }
            }
            switch (state_) {
                case State::Init:
                    // A first pass just looks for the ":"; a second one from the start then
                    // handles it in state Protocol. A colon followed by a name is a group token,
                    // so "data:text" has no protocol suffix, whereas "data\:text" splits into
                    // "data" and "text".
                    if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
                    break;
                case State::Protocol:
                    if (is_protocol_suffix()) {
                        // Must run while component_start_ and token_index_ still enclose the
                        // protocol, thus before change_state(). The result is used again later for
                        // the default pathname.
                        compute_protocol_matches_special_scheme();
                        State next_state = State::Pathname;
                        size_t skip = 1;
                        // The skip covers ":" alone or "://". A special scheme has an authority
                        // even without slashes, so "https:example.com" still yields a hostname.
                        if (next_is_authority_slashes()) {
                            next_state = State::Authority;
                            skip = 3;
                        } else if (protocol_matches_special_scheme_) {
                            next_state = State::Authority;
                        }
                        change_state(next_state, skip);
                    }
                    break;
                case State::Authority:
                    if (is_identity_terminator()) {
                        rewind_and_set_state(State::Username);
                    } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
                        rewind_and_set_state(State::Hostname);
                    }
                    break;
                case State::Username:
                    if (is_password_prefix()) {
                        change_state(State::Password, 1);
                    } else if (is_identity_terminator()) {
                        change_state(State::Hostname, 1);
                    }
                    break;
                case State::Password:
                    if (is_identity_terminator()) change_state(State::Hostname, 1);
                    break;
                case State::Hostname:
                    // Tracks brackets so that colons in an IPv6 address are not taken for the port
                    // prefix. In "[::1]:80" only the last colon starts the port.
                    if (is_ipv6_open()) {
                        ++hostname_ipv6_bracket_depth_;
                    } else if (is_ipv6_close()) {
                        --hostname_ipv6_bracket_depth_;
                    } else if (is_port_prefix() && hostname_ipv6_bracket_depth_ == 0) {
                        change_state(State::Port, 1);
                    } else if (is_pathname_start()) {
                        // Skip 0 keeps the "/" as part of the pathname, while "?", "#" and the
                        // port's ":" are dropped with skip 1.
                        change_state(State::Pathname, 0);
                    } else if (is_search_prefix()) {
                        change_state(State::Search, 1);
                    } else if (is_hash_prefix()) {
                        change_state(State::Hash, 1);
                    }
                    break;
                case State::Port:
                    if (is_pathname_start()) {
                        change_state(State::Pathname, 0);
                    } else if (is_search_prefix()) {
                        change_state(State::Search, 1);
                    } else if (is_hash_prefix()) {
                        change_state(State::Hash, 1);
                    }
                    break;
                case State::Pathname:
                    if (is_search_prefix()) {
                        change_state(State::Search, 1);
                    } else if (is_hash_prefix()) {
                        change_state(State::Hash, 1);
                    }
                    break;
                case State::Search:
                    if (is_hash_prefix()) change_state(State::Hash, 1);
                    break;
                // The hash runs to the end of the input; a further "#" or "?" is part of it.
                case State::Hash:
                case State::Done:
                    break;
            }
            token_index_ += token_increment_;
        }
        if (result_[kHostname] && !result_[kPort]) result_[kPort] = std::u32string();
        return std::move(result_);
    }

private:
    enum class State {
        Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done
    };

    // States without a component give -1, which must not be used as an index; change_state()
    // excludes them before it calls this.
    static int component_of(State state) {
        switch (state) {
            case State::Protocol: return kProtocol;
            case State::Username: return kUsername;
            case State::Password: return kPassword;
            case State::Hostname: return kHostname;
            case State::Port: return kPort;
            case State::Pathname: return kPathname;
            case State::Search: return kSearch;
            case State::Hash: return kHash;
            default: return -1;
        }
    }

    void change_state(State new_state, size_t skip) {
        // Stores the finished component. This must come before the position updates below, because
        // make_component_string() reads the old start and the current token.
        if (state_ != State::Init && state_ != State::Authority && state_ != State::Done)
            result_[component_of(state_)] = make_component_string();
        // Components that were skipped between two given ones become empty instead of staying
        // unset. The step to Done fills nothing in, so components after the last given one remain
        // unset.
        if (state_ != State::Init && new_state != State::Done) {
            const bool before_host = state_ == State::Protocol || state_ == State::Authority ||
                                     state_ == State::Username || state_ == State::Password;
            const bool before_path = before_host || state_ == State::Hostname || state_ == State::Port;
            // "data\:text" goes from protocol to pathname and so gets an empty hostname.
            if (before_host &&
                (new_state == State::Port || new_state == State::Pathname ||
                 new_state == State::Search || new_state == State::Hash) &&
                !result_[kHostname])
                result_[kHostname] = std::u32string();
            if (before_path && (new_state == State::Search || new_state == State::Hash) &&
                !result_[kPathname])
                result_[kPathname] = protocol_matches_special_scheme_ ? U"/" : U"";
            // With "#" but no "?", the search was left out and becomes empty.
            if ((before_path || state_ == State::Pathname) && new_state == State::Hash &&
                !result_[kSearch])
                result_[kSearch] = std::u32string();
        }
        state_ = new_state;
        token_index_ += skip;
        component_start_ = token_index_;
        token_increment_ = 0;
    }
    void rewind() {
        token_index_ = component_start_;
        token_increment_ = 0;
    }
    // Unlike change_state() this stores no component and leaves component_start_ alone; it only
    // reads the same tokens again under another state.
    void rewind_and_set_state(State state) {
        rewind();
        state_ = state;
    }
    // Lookahead beyond the list yields the End token, which matches no delimiter.
    const Token& safe_token(size_t index) const {
        if (index < tokens_.size()) return tokens_[index];
        return tokens_.back();
    }
    bool is_non_special_pattern_char(size_t index, char32_t value) const {
        const Token& token = safe_token(index);
        if (token.value.size() != 1 || token.value[0] != value) return false;
        return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
               token.type == TokenType::InvalidChar;
    }
    bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ':'); }
    bool next_is_authority_slashes() const {
        return is_non_special_pattern_char(token_index_ + 1, '/') &&
               is_non_special_pattern_char(token_index_ + 2, '/');
    }
    bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, '@'); }
    bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ':'); }
    bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ':'); }
    bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, '/'); }
    bool is_search_prefix() const {
        if (is_non_special_pattern_char(token_index_, '?')) return true;
        if (tokens_[token_index_].value != U"?") return false;
        if (token_index_ == 0) return true;
        const Token& previous = safe_token(token_index_ - 1);
        return previous.type != TokenType::Name && previous.type != TokenType::Regexp &&
               previous.type != TokenType::Close && previous.type != TokenType::Asterisk;
    }
    bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, '#'); }
    bool is_group_open() const { return tokens_[token_index_].type == TokenType::Open; }
    bool is_group_close() const { return tokens_[token_index_].type == TokenType::Close; }
    bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, '['); }
    bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, ']'); }

    std::u32string make_component_string() const {
        const Token& token = tokens_[token_index_];
        const size_t start = safe_token(component_start_).index;
        const size_t end = token.index;
        if (end <= start) return std::u32string();
        return input_.substr(start, end - start);
    }
    void compute_protocol_matches_special_scheme() {
        // Compiles the protocol ahead of the other components just to learn whether it can be
        // special. An invalid protocol already throws here.
        const Matcher protocol = compile_component(make_component_string(),
                                                   required(&detail::canonicalize_protocol, "protocol"),
                                                   kDefaultOptions);
        if (matches_special_scheme(protocol)) protocol_matches_special_scheme_ = true;
    }

    // Held by reference, so the decoded pattern must outlive the parser.
    const std::u32string& input_;
    const std::vector<Token> tokens_;
    Init result_;
    // Index of the token, not of the character, at which the current component begins.
    size_t component_start_ = 0;
    size_t token_index_ = 0;
    size_t token_increment_ = 1;
    // Nesting level of "{"; above 0, delimiters are ignored.
    int group_depth_ = 0;
    int hostname_ipv6_bracket_depth_ = 0;
    bool protocol_matches_special_scheme_ = false;
    State state_ = State::Init;
};

// Recognizes a leading bracket in its three spellings, "[", "{[" and "\[", so that compile() can
// pick the IPv6 canonicalizer. Input of fewer than two characters cannot be an address.
bool hostname_pattern_is_ipv6(const std::u32string& input) {
    if (input.size() < 2) return false;
    if (input[0] == '[') return true;
    if (input[0] == '{' && input[1] == '[') return true;
    if (input[0] == '\\' && input[1] == '[') return true;
    return false;
}

}  // namespace pattern_detail

// One matcher per component, indexed by the Component enumerators.
struct UrlPattern::Compiled {
    std::array<pattern_detail::Matcher, 8> components;
};

// Splits the pattern, applies defaults, then compiles each component. PatternError becomes the
// returned error; other exceptions, such as a failed allocation, pass through.
harrowdeck::Result<UrlPattern> UrlPattern::compile(std::string_view text) {
    using namespace pattern_detail;
    try {
        const std::u32string input = detail::decode_utf8(text);
        Init init = ConstructorStringParser(input).run();
        // Also guards the dereference of the protocol below.
        if (!init[kProtocol]) fail("the pattern names no scheme");

        // Processing of the init for a pattern: strip the delimiters that precede or follow
        // a component.
        std::u32string& protocol = *init[kProtocol];
        if (!protocol.empty() && protocol.back() == ':') protocol.pop_back();
        if (init[kSearch] && !init[kSearch]->empty() && init[kSearch]->front() == '?')
            init[kSearch]->erase(0, 1);
        if (init[kHash] && !init[kHash]->empty() && init[kHash]->front() == '#')
            init[kHash]->erase(0, 1);

        // The permission table's defaults for search, hash and pathname.
        if (init[kSearch] && init[kSearch]->empty()) init[kSearch].reset();
        if (init[kHash] && init[kHash]->empty()) init[kHash].reset();
        if (init[kPathname] && (init[kPathname]->empty() || *init[kPathname] == U"/"))
            init[kPathname].reset();

        // What is still unset matches anything, for instance username and password when the
        // pattern has none. From here on every entry holds a value and can be dereferenced.
        for (auto& component : init)
            if (!component) component = U"*";

        const std::string protocol_utf8 = detail::encode_utf8(*init[kProtocol]);
        const auto default_port = detail::default_port(protocol_utf8);
        if (default_port && detail::encode_utf8(*init[kPort]) == std::to_string(*default_port))
            init[kPort] = std::u32string();

        auto compiled = std::make_shared<Compiled>();
        auto& c = compiled->components;
        // Has to be compiled before the pathname, whose syntax depends on what this matcher
        // accepts.
        c[kProtocol] = compile_component(*init[kProtocol],
                                         required(&detail::canonicalize_protocol, "protocol"),
                                         kDefaultOptions);
        c[kUsername] = compile_component(*init[kUsername],
                                         infallible(&detail::canonicalize_username), kDefaultOptions);
        c[kPassword] = compile_component(*init[kPassword],
                                         infallible(&detail::canonicalize_password), kDefaultOptions);
        // An address in brackets contains characters with other rules than a domain name, hence
        // the separate canonicalizer.
        if (hostname_pattern_is_ipv6(*init[kHostname])) {
            c[kHostname] = compile_component(
                *init[kHostname], required(&detail::canonicalize_ipv6_hostname, "hostname"),
                kHostnameOptions);
        } else {
            c[kHostname] = compile_component(*init[kHostname],
                                             required(&detail::canonicalize_hostname, "hostname"),
                                             kHostnameOptions);
        }
        c[kPort] = compile_component(*init[kPort], required(&detail::canonicalize_port, "port"),
                                     kDefaultOptions);
        // Hierarchical paths use "/" as delimiter and prefix, so ":id" covers one segment. Opaque
        // paths have neither, so there ":id" can run across slashes.
        if (matches_special_scheme(c[kProtocol])) {
            c[kPathname] = compile_component(*init[kPathname],
                                             infallible(&detail::canonicalize_pathname),
                                             kPathnameOptions);
        } else {
            c[kPathname] = compile_component(
                *init[kPathname], required(&detail::canonicalize_opaque_pathname, "pathname"),
                kDefaultOptions);
        }
        c[kSearch] = compile_component(*init[kSearch], infallible(&detail::canonicalize_search),
                                       kDefaultOptions);
        c[kHash] = compile_component(*init[kHash], infallible(&detail::canonicalize_hash),
                                     kDefaultOptions);

        // Filled in after every component has compiled, so a failure does not yield a half-built
        // pattern.
        UrlPattern pattern;
        pattern.text_ = std::string(text);
        pattern.compiled_ = std::move(compiled);
        return pattern;
    } catch (const PatternError& error) {
        return make_error("URL pattern \"" + std::string(text) + "\" is invalid: " + error.text);
    }
}

// True when all eight components match; the chain stops at the first that does not. It needs a
// pattern produced by compile(), because compiled_ is dereferenced without a check.
bool UrlPattern::test(const Url& url) const {
    using namespace pattern_detail;
    const auto& c = compiled_->components;
    // A null port is passed on as "", which fits the empty port pattern from compile(). In the
    // same way an absent query or fragment is matched like an empty one.
    const std::optional<uint16_t> port = url.port();
    return c[kProtocol].matches(url.scheme()) && c[kUsername].matches(url.username()) &&
           c[kPassword].matches(url.password()) && c[kHostname].matches(url.hostname()) &&
           c[kPort].matches(port ? std::to_string(*port) : std::string()) &&
           c[kPathname].matches(url.pathname()) &&
           c[kSearch].matches(url.query() ? std::string_view(*url.query()) : std::string_view()) &&
           c[kHash].matches(url.fragment() ? std::string_view(*url.fragment()) : std::string_view());
}

}  // namespace harrowdeck::url
