// STAC page reader: routes JSON events into the page records.
#include "cloud/stac/page_reader.hpp"

#include "cloud/stac/json_events.hpp"

namespace olv::cloud {

namespace {

// Reads a search page straight from the JSON reader's event stream into the
// records, without building a JSON tree of the page: only the values kept as
// JSON (geometry, extra properties, link bodies, context) are built, and the
// asset members that are not kept are skipped. About four times faster than
// building the tree and converting it, on real pages whose assets carry band
// metadata.
//
// A stack of frames mirrors the open objects and arrays; each value event is
// routed by the innermost frame (and, in objects, the pending key). A field
// of the wrong type records an error and its value is skipped; required
// fields are checked when their object closes. The first field error is
// reported unless the text turns out not to be JSON at all.
class PageReader final : public nlohmann::json_sax<Json> {
public:
    // A syntax error is checked first, so it hides any field error recorded before the text broke
    // off; the page is moved out, so finish is meant to be called once.
    Result<StacItemCollection, std::string> finish() {
        if (!syntax_error_.empty()) return std::move(syntax_error_);
        if (!error_.empty()) return std::move(error_);
        return std::move(page_);
    }

    // Each scalar event is wrapped in a Json so value() can check its kind and store it in
    // AnyValue slots as it is; strings are passed by pointer instead and moved only where they are
    // kept.
    bool null() override {
        Json v;
        return value(Kind::null, v, nullptr);
    }
    bool boolean(bool b) override {
        Json v = b;
        return value(Kind::boolean, v, nullptr);
    }
    bool number_integer(number_integer_t n) override {
        Json v = n;
        return value(Kind::number_integer, v, nullptr);
    }
    bool number_unsigned(number_unsigned_t n) override {
        Json v = n;
        return value(Kind::number_unsigned, v, nullptr);
    }
    // The number's source text is not used; FastJsonEvents passes an empty string here.
    bool number_float(number_float_t x, const string_t&) override {
        Json v = x;
        return value(Kind::number_float, v, nullptr);
    }
    bool string(string_t& s) override {
        Json v;
        return value(Kind::string, v, &s);
    }
    bool binary(binary_t&) override { return true; }  // not produced by JSON text

    // The size hint is not used; FastJsonEvents passes size_t(-1).
    bool start_object(std::size_t) override { return open(Kind::object); }
    bool start_array(std::size_t) override { return open(Kind::array); }
    // Keys inside a skipped value are dropped. Inside a value kept as JSON the key belongs to the
    // innermost any_ level, because one Any frame spans several nested levels. Otherwise it
    // becomes the pending key that route() reads.
    bool key(string_t& k) override {
        Frame& f = stack_.back();
        if (f.role == Role::Skip) return true;
        if (f.role == Role::Any) {
            any_.back().key = std::move(k);
            return true;
        }
        f.key = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    // Only the library parser calls this. The message, stripped of its tag, is kept apart so that
    // finish() reports it ahead of field errors, and returning false ends the parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        syntax_error_ = json_error_text(e);
        return false;
    }

private:
    using Kind = Json::value_t;
    // What an open container is being read into.
    enum class Role { Top, Page, Features, Item, Properties, Assets, Asset, Links, Link, Numbers, Strings, Any, Skip };
    // Where the next value goes.
    enum class Slot {
        // Scalar slots take a value directly, list and object slots open a frame of the matching
        // role, and the Elem slots take one element of a number or string list.
        Ignore, ReqString, OptString, OptNumber, OptUnsigned, OptBool, AnyValue, NumberList, StringList,
        PageObject, FeatureList, ItemObject, PropertiesObject, AssetsObject, AssetObject, LinkList, LinkObject,
        NumberElem, StringElem
    };

    // One frame per open container, above a Top frame that only routes the root value.
    struct Frame {
        Role role;
        std::string name;      // key this container was read under (empty for array elements)
        std::size_t index = 0; // element index of this container in its array
        bool element = false;  // read as an array element
        std::string key;       // pending key (objects)
        std::size_t count = 0; // elements seen so far (arrays)
        // The bit for each required field is given in route() (1, 2, 4, 8) and checked in close().
        unsigned seen = 0;     // required fields seen (bit per field)
        const char* field = nullptr;  // list frames: the field they fill
        // Pointers to records stay valid because a vector gets a new element only after the
        // element added before it has closed.
        void* target = nullptr;       // record or list being filled
        // Any frames count their depth here as well, one per open JSON level, so a single frame
        // spans a whole kept value.
        int depth = 0;                // Skip: nesting inside the skipped value
    };
    // One per open array or object inside a value kept as JSON: the node being filled and, for
    // objects, the key of the next member.
    struct AnyLevel {
        Json* node;
        std::string key;
    };
    // What route() decides: the slot, the field name used in messages, the member to fill, and the
    // required-field bit to set (0 for optional fields).
    struct Dest {
        Slot slot = Slot::Ignore;
        const char* field = nullptr;
        void* target = nullptr;
        unsigned bit = 0;
    };

    static bool is_number(Kind k) { return k == Kind::number_integer || k == Kind::number_unsigned || k == Kind::number_float; }

    // Path of the container of stack_[i], e.g. "features[3].assets.B02".
    std::string path_of(std::size_t i) const {
        // Frame 0 (Top) adds nothing and the Page frame adds no segment, so paths start at the
        // page's members. Array elements add [index] and object members add .name.
        std::string p;
        for (std::size_t k = 1; k <= i && k < stack_.size(); ++k) {
            const Frame& f = stack_[k];
            if (f.role == Role::Page) continue;
            if (f.element)
                p += "[" + std::to_string(f.index) + "]";
            else
                p += (p.empty() ? "" : ".") + f.name;
        }
        return p;
    }
    // An empty path, as for the page itself, adds nothing to the message.
    static std::string at(const std::string& path) { return path.empty() ? std::string() : " at " + path; }

    // Only the first field error is kept; reading goes on, so later errors are dropped.
    void fail(std::string text) {
        if (error_.empty()) error_ = std::move(text);
    }
    // The value for `field` of the innermost object has the wrong type.
    void wrong(const char* what, Kind found, const char* field, std::size_t frame) {
        fail("invalid type for `" + std::string(field) + "`" + at(path_of(frame)) + ": expected " + what + ", found " +
             json_type_name(found));
    }
    // A value that must be an object is not (path names the value itself).
    void not_object(Kind found, const std::string& path) {
        fail("invalid type" + at(path) + ": expected an object, found " + json_type_name(found));
    }
    // Path of the value about to be read into the innermost frame. In a Features or Links list it
    // is the next element's index, for example "features[1]" when count is 1; otherwise it is the
    // member name.
    std::string child_path(const std::string& name) const {
        const Frame& f = stack_.back();
        std::string p = path_of(stack_.size() - 1);
        if (f.role == Role::Features || f.role == Role::Links) return p + "[" + std::to_string(f.count) + "]";
        return p.empty() ? name : p + "." + name;
    }

    // Picks where the next value goes from the innermost frame's role and pending key. An unknown
    // key gives Ignore, except in properties. A repeated known key overwrites the earlier value.
    Dest route() {
        Frame& f = stack_.back();
        const std::string& k = f.key;
        switch (f.role) {
            case Role::Top: return {Slot::PageObject};
            case Role::Page: {
                auto* page = static_cast<StacItemCollection*>(f.target);
                // Bits 1 and 2 mark type and features as required; close() checks them when the
                // page object ends.
                if (k == "type") return {Slot::ReqString, "type", &page->type, 1};
                if (k == "features") return {Slot::FeatureList, "features", &page->features, 2};
                if (k == "links") return {Slot::LinkList, "links", &page->links};
                if (k == "context") return {Slot::AnyValue, "context", &page->context};
                if (k == "numberMatched") return {Slot::OptUnsigned, "numberMatched", &page->number_matched};
                if (k == "numberReturned") return {Slot::OptUnsigned, "numberReturned", &page->number_returned};
                return {};
            }
            case Role::Features: return {Slot::ItemObject};
            case Role::Item: {
                auto* item = static_cast<StacItem*>(f.target);
                if (k == "type") return {Slot::ReqString, "type", &item->type, 1};
                if (k == "id") return {Slot::ReqString, "id", &item->id, 2};
                if (k == "properties") return {Slot::PropertiesObject, "properties", &item->properties, 4};
                if (k == "assets") return {Slot::AssetsObject, "assets", &item->assets, 8};
                if (k == "collection") return {Slot::OptString, "collection", &item->collection};
                if (k == "bbox") return {Slot::NumberList, "bbox", &item->bbox};
                if (k == "geometry") return {Slot::AnyValue, "geometry", &item->geometry};
                if (k == "links") return {Slot::LinkList, "links", &item->links};
                return {};
            }
            case Role::Properties: {
                auto* p = static_cast<StacItemProperties*>(f.target);
                if (k == "datetime") return {Slot::OptString, "datetime", &p->datetime};
                if (k == "eo:cloud_cover") return {Slot::OptNumber, "eo:cloud_cover", &p->cloud_cover};
                if (k == "platform") return {Slot::OptString, "platform", &p->platform};
                if (k == "constellation") return {Slot::OptString, "constellation", &p->constellation};
                if (k == "gsd") return {Slot::OptNumber, "gsd", &p->gsd};
                // Side effect: each call appends an entry, so route() must run only once per
                // value, and a repeated extra key gives two entries.
                p->extra.emplace_back(k, Json());
                return {Slot::AnyValue, nullptr, &p->extra.back().second};
            }
            case Role::Assets: return {Slot::AssetObject};
            case Role::Asset: {
                auto* a = static_cast<StacAsset*>(f.target);
                if (k == "href") return {Slot::ReqString, "href", &a->href, 1};
                if (k == "title") return {Slot::OptString, "title", &a->title};
                if (k == "type") return {Slot::OptString, "type", &a->type};
                if (k == "roles") return {Slot::StringList, "roles", &a->roles};
                return {};
            }
            case Role::Links: return {Slot::LinkObject};
            case Role::Link: {
                auto* l = static_cast<StacLink*>(f.target);
                if (k == "href") return {Slot::ReqString, "href", &l->href, 1};
                if (k == "rel") return {Slot::ReqString, "rel", &l->rel, 2};
                if (k == "type") return {Slot::OptString, "type", &l->type};
                if (k == "method") return {Slot::OptString, "method", &l->method};
                if (k == "body") return {Slot::AnyValue, "body", &l->body};
                if (k == "merge") return {Slot::OptBool, "merge", &l->merge};
                return {};
            }
            // List frames carry their field name and target from push(), so the element slots
            // report against the right list and append to it.
            case Role::Numbers: return {Slot::NumberElem, f.field, f.target};
            case Role::Strings: return {Slot::StringElem, f.field, f.target};
            default: return {};
        }
    }

    // A scalar value (s is set for strings).
    bool value(Kind kind, Json& v, string_t* s) {
        Frame& f = stack_.back();
        if (f.role == Role::Skip) return true;
        if (f.role == Role::Any) {
            put_any(s ? Json(std::move(*s)) : std::move(v));
            return true;
        }
        // Scalars in number and string lists are counted here, because those frames have no keys.
        // Containers in a list are counted by push(), so a nested element's index matches its
        // position.
        if (f.role == Role::Numbers || f.role == Role::Strings) ++f.count;
        const Dest d = route();
        const std::size_t here = stack_.size() - 1;
        // Required bits are set even when the value has the wrong type, so a required field of the
        // wrong type gives a type error and not also a missing-field error.
        f.seen |= d.bit;
        switch (d.slot) {
            case Slot::Ignore: return true;
            case Slot::ReqString:
                if (kind == Kind::string)
                    *static_cast<std::string*>(d.target) = std::move(*s);
                else
                    wrong("a string", kind, d.field, here);
                return true;
            case Slot::OptString:
                if (kind == Kind::string)
                    *static_cast<std::optional<std::string>*>(d.target) = std::move(*s);
                else if (kind != Kind::null)
                    wrong("a string", kind, d.field, here);
                return true;
            case Slot::OptNumber:
                if (is_number(kind))
                    *static_cast<std::optional<double>*>(d.target) = v.get<double>();
                else if (kind != Kind::null)
                    wrong("a number", kind, d.field, here);
                return true;
            // Only number_unsigned is accepted, so a negative integer or any float, even 5.0, is a
            // type error.
            case Slot::OptUnsigned:
                if (kind == Kind::number_unsigned)
                    *static_cast<std::optional<std::uint64_t>*>(d.target) = v.get<std::uint64_t>();
                else if (kind != Kind::null)
                    wrong("an unsigned integer", kind, d.field, here);
                return true;
            case Slot::OptBool:
                if (kind == Kind::boolean)
                    *static_cast<std::optional<bool>*>(d.target) = v.get<bool>();
                else if (kind != Kind::null)
                    wrong("a boolean", kind, d.field, here);
                return true;
            case Slot::AnyValue:
                // Without a field name the target is an extras entry, a plain Json, where null is
                // kept as a value.
                if (d.field) {  // optional JSON field: null is absent
                    if (kind != Kind::null)
                        *static_cast<std::optional<Json>*>(d.target) = s ? Json(std::move(*s)) : std::move(v);
                } else {
                    *static_cast<Json*>(d.target) = s ? Json(std::move(*s)) : std::move(v);
                }
                return true;
            // A list field given a scalar: null counts as absent and leaves the list unset;
            // anything else is a type error.
            case Slot::NumberList:
            case Slot::StringList:
            case Slot::LinkList:
                if (kind != Kind::null)
                    wrong(d.slot == Slot::NumberList   ? "a list of numbers"
                          : d.slot == Slot::StringList ? "a list of strings"
                                                       : "a list of links",
                          kind, d.field, here);
                return true;
            // features has no null case, so null is a type error here; its required bit is already
            // set, so no missing-field error follows.
            case Slot::FeatureList: wrong("a list of items", kind, "features", here); return true;
            // The message uses the path of the list's owner, for example "invalid type for `bbox`
            // at features[0]".
            case Slot::NumberElem:
                if (is_number(kind))
                    (*static_cast<std::optional<std::vector<double>>*>(d.target))->push_back(v.get<double>());
                else
                    wrong("a list of numbers", kind, d.field, here - 1);
                return true;
            case Slot::StringElem:
                if (kind == Kind::string)
                    (*static_cast<std::optional<std::vector<std::string>>*>(d.target))->push_back(std::move(*s));
                else
                    wrong("a list of strings", kind, d.field, here - 1);
                return true;
            // A root that is not an object gives an error and leaves the page empty.
            case Slot::PageObject: not_object(kind, {}); return true;
            // A non-object element is reported at its index and then counted here, since push()
            // counts only containers.
            case Slot::ItemObject:
            case Slot::LinkObject:
                not_object(kind, child_path({}));
                ++f.count;
                return true;
            case Slot::PropertiesObject:
            case Slot::AssetsObject: not_object(kind, child_path(d.field)); return true;
            // The asset's key names it in the path, for example features[0].assets.B02.
            case Slot::AssetObject: not_object(kind, child_path(f.key)); return true;
        }
        return true;
    }

    // Places a finished scalar in the innermost kept JSON level. In an array it is appended; in an
    // object it is set under the pending key, so a repeated key overwrites the earlier value.
    void put_any(Json&& v) {
        AnyLevel& top = any_.back();
        if (top.node->is_array())
            top.node->push_back(std::move(v));
        else
            (*top.node)[top.key] = std::move(v);
    }

    // Children of array frames (Features, Links, Numbers, Strings) are numbered with the parent's
    // count, which this advances; children of object frames are named by the pending key.
    void push(Role role, void* target, const char* field = nullptr) {
        Frame& parent = stack_.back();
        Frame f;
        f.role = role;
        f.target = target;
        f.field = field;
        if (parent.role == Role::Features || parent.role == Role::Links || parent.role == Role::Numbers ||
            parent.role == Role::Strings) {
            f.element = true;
            f.index = parent.count++;
        } else {
            f.name = parent.key;
        }
        stack_.push_back(std::move(f));
    }

    // In a skipped value this only deepens the count. In a kept JSON value it adds a child node
    // and a new any_ level on the same Any frame, and never calls route().
    bool open(Kind kind) {
        Frame& f = stack_.back();
        if (f.role == Role::Skip) {
            ++f.depth;
            return true;
        }
        if (f.role == Role::Any) {
            Json child = kind == Kind::object ? Json::object() : Json::array();
            AnyLevel& top = any_.back();
            Json* node;
            if (top.node->is_array()) {
                top.node->push_back(std::move(child));
                node = &top.node->back();
            } else {
                // operator[] adds the key or replaces its value, and the assignment returns the
                // stored child, which becomes the new level.
                node = &((*top.node)[top.key] = std::move(child));
            }
            any_.push_back({node, {}});
            ++f.depth;
            return true;
        }
        const Dest d = route();
        const std::size_t here = stack_.size() - 1;
        f.seen |= d.bit;
        const bool obj = kind == Kind::object;
        // Opens a Skip frame at depth 1 for a container that is not read; close() pops it when its
        // matching end brings the depth to 0. Every error path below records its error and then
        // skips, so later fields are still checked.
        auto skip = [&] {
            push(Role::Skip, nullptr);
            stack_.back().depth = 1;
            return true;
        };
        switch (d.slot) {
            case Slot::Ignore: return skip();
            // The container becomes the root of a kept value. The target is reset to an empty
            // object or array, and it is held by one Any frame at depth 1 plus an any_ level until
            // it closes.
            case Slot::AnyValue: {
                Json* node;
                if (d.field) {
                    auto& opt = *static_cast<std::optional<Json>*>(d.target);
                    opt = obj ? Json::object() : Json::array();
                    node = &*opt;
                } else {
                    node = static_cast<Json*>(d.target);
                    *node = obj ? Json::object() : Json::array();
                }
                push(Role::Any, nullptr);
                stack_.back().depth = 1;
                any_.push_back({node, {}});
                return true;
            }
            case Slot::PageObject:
                // not_object returns void, so the comma operator makes reporting and skipping one
                // return expression.
                if (!obj) return not_object(kind, {}), skip();
                push(Role::Page, &page_);
                return true;
            case Slot::FeatureList:
                if (obj) return wrong("a list of items", kind, "features", here), skip();
                push(Role::Features, d.target);
                return true;
            case Slot::ItemObject:
                if (!obj) return not_object(kind, child_path({})), skip();
                // The item is appended before its frame is pushed. It stays in the page even when
                // fields turn out to be missing, because errors only make finish() fail.
                page_.features.emplace_back();
                push(Role::Item, &page_.features.back());
                return true;
            case Slot::PropertiesObject:
                if (!obj) return not_object(kind, child_path(d.field)), skip();
                push(Role::Properties, d.target);
                return true;
            case Slot::AssetsObject:
                if (!obj) return not_object(kind, child_path(d.field)), skip();
                push(Role::Assets, d.target);
                return true;
            case Slot::AssetObject: {
                if (!obj) return not_object(kind, child_path(f.key)), skip();
                auto* assets = static_cast<std::vector<std::pair<std::string, StacAsset>>*>(f.target);
                // Assets keep their order and keys; a duplicate key gives a second pair.
                assets->emplace_back(f.key, StacAsset{});
                push(Role::Asset, &assets->back().second);
                return true;
            }
            case Slot::LinkList:
                if (obj) return wrong("a list of links", kind, d.field, here), skip();
                push(Role::Links, d.target);
                return true;
            case Slot::LinkObject: {
                if (!obj) return not_object(kind, child_path({})), skip();
                auto* links = static_cast<std::vector<StacLink>*>(f.target);
                links->emplace_back();
                push(Role::Link, &links->back());
                return true;
            }
            case Slot::NumberList:
                if (obj) return wrong("a list of numbers", kind, d.field, here), skip();
                // emplace() sets the optional to an empty vector and replaces any list read
                // earlier under the same key, so an empty array gives an empty list rather than an
                // absent one.
                static_cast<std::optional<std::vector<double>>*>(d.target)->emplace();
                push(Role::Numbers, d.target, d.field);
                return true;
            case Slot::StringList:
                if (obj) return wrong("a list of strings", kind, d.field, here), skip();
                static_cast<std::optional<std::vector<std::string>>*>(d.target)->emplace();
                push(Role::Strings, d.target, d.field);
                return true;
            // A container inside a number or string list is reported at the list's owner and then
            // skipped; push() still counts it as an element.
            case Slot::NumberElem:
                wrong("a list of numbers", kind, d.field, here - 1);
                return skip();
            case Slot::StringElem:
                wrong("a list of strings", kind, d.field, here - 1);
                return skip();
            default:  // a scalar field given a container
                if (d.slot == Slot::ReqString || d.slot == Slot::OptString)
                    wrong("a string", kind, d.field, here);
                else if (d.slot == Slot::OptNumber)
                    wrong("a number", kind, d.field, here);
                else if (d.slot == Slot::OptUnsigned)
                    wrong("an unsigned integer", kind, d.field, here);
                else if (d.slot == Slot::OptBool)
                    wrong("a boolean", kind, d.field, here);
                return skip();
        }
    }

    // Ends the innermost container. A record frame has its required bits checked before it is
    // popped, and each missing field is reported at the record's path.
    bool close() {
        Frame& f = stack_.back();
        if (f.role == Role::Skip) {
            if (--f.depth == 0) stack_.pop_back();
            return true;
        }
        if (f.role == Role::Any) {
            any_.pop_back();
            // An Any frame spans every level of its value. Each close drops one any_ level, and
            // the frame goes when its outermost level ends.
            if (--f.depth == 0) stack_.pop_back();
            return true;
        }
        const std::size_t here = stack_.size() - 1;
        // For example, an item with only type and id has seen = 3. Bits 4 and 8 both fail, but
        // only "missing field `properties` at features[0]" is kept.
        auto require = [&](unsigned bit, const char* field) {
            if (!(f.seen & bit)) fail("missing field `" + std::string(field) + "`" + at(path_of(here)));
        };
        switch (f.role) {
            case Role::Page:
                require(1, "type");
                require(2, "features");
                break;
            case Role::Item:
                require(1, "type");
                require(2, "id");
                require(4, "properties");
                require(8, "assets");
                break;
            case Role::Asset: require(1, "href"); break;
            case Role::Link:
                require(1, "href");
                require(2, "rel");
                break;
            default: break;
        }
        stack_.pop_back();
        return true;
    }

    // Top stays at the bottom for the whole parse.
    std::vector<Frame> stack_{Frame{Role::Top}};
    // Open levels of the JSON value being kept, innermost last; it is empty outside Any frames.
    std::vector<AnyLevel> any_;
    StacItemCollection page_;
    std::string error_;
    std::string syntax_error_;
};

}  // namespace

namespace detail {

// Returns nullopt when the fast reader rejects the text. Field errors from a text it accepts come
// back inside the result.
std::optional<Result<StacItemCollection, std::string>> parse_page_fast(std::string_view text) {
    PageReader reader;
    if (!FastJsonEvents<PageReader>(text, reader).run()) return std::nullopt;
    return reader.finish();
}

Result<StacItemCollection, std::string> parse_page_library(std::string_view text) {
    // A fresh reader, so nothing the fast pass read before it stopped reaches this result.
    PageReader reader;
    // Syntax errors reach the reader through parse_error, which ends the parse; the outcome is
    // taken from the reader, not from sax_parse's return value.
    Json::sax_parse(text.data(), text.data() + text.size(), &reader);
    return reader.finish();
}

}  // namespace detail

Result<StacItemCollection, std::string> parse_item_collection(std::string_view text) {
    // Checked before either reader runs, so neither one sees a text nested deeper than
    // kMaxJsonDepth.
    if (nesting_depth(text, kMaxJsonDepth) > kMaxJsonDepth)
        return "JSON nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    if (auto page = detail::parse_page_fast(text)) return std::move(*page);
    // Not valid JSON to the fast reader (or a number out of range, or a
    // byte-order mark): the JSON library reads it again and names the fault.
    return detail::parse_page_library(text);
}

}  // namespace olv::cloud
