// The host's side of the picker model: keyed archives read back as the host's view-model
// class, the strict decoding of the model's tree, and its JSON form.

#include "platform/wallpaperkit/KeyedUnarchiver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "common/AtomicFile.h"
#include "common/BinaryPlist.h"
#include "common/KeyedArchiver.h"
#include "platform/wallpaperkit/SettingsViewModels.h"
#include "platform/wallpaperkit/WallpaperSettingsViewModelsXPC.h"

namespace orvane::platform::wallpaperkit {
namespace {

using plist::Array;
using plist::Dictionary;
using plist::Value;

// HostClass takes this by address. As a namespace constant it outlives the unarchivers that the
// tests map to it.
constexpr OrvaneClassInfo kHostModelClass = {"WallpaperSettingsViewModelsXPC", 16, nullptr, 0};

// An enumeration case without a payload is a dictionary whose one key is the case's name:
// plainCase("video") gives {video: {}}. A case with a payload holds it under "_0", as
// "customButton" does in modelTree.
Dictionary plainCase(const char* name) { return Dictionary{{name, Dictionary{}}}; }
// A URL is wrapped under "relative" in the tree; the decoded model holds the bare string.
Dictionary url(const char* text) { return Dictionary{{"relative", text}}; }

// Used for both the item's id and its choice's id, so the two agree. The configuration is the
// single byte 'A', which the JSON test expects as base64.
Dictionary choiceIDTree() {
    return Dictionary{{"id", "A"},
                      {"descriptor",
                       Dictionary{{"provider", "p"},
                                  {"identifier", "A"},
                                  {"files", Array{url("file:///v/A/video.mp4")}},
                                  {"configuration", plist::Data{'A'}}}}};
}

// One page with one group of one item, every field as the host's types spell it.
Dictionary modelTree() {
    const Dictionary thumbnail{{"image", Dictionary{{"url", url("file:///v/A/thumbnail.jpg")}}}};
    // The item's own thumbnail is a custom button and its choice's is an image, so both
    // alternatives of the thumbnail variant are decoded. The choice has no "name", and the tests
    // expect it to read back as absent.
    const Dictionary item{
        {"id", choiceIDTree()},
        {"localizedName", "Harbour"},
        {"thumbnail", Dictionary{{"customButton", Dictionary{{"_0", plainCase("addColorButton")}}}}},
        {"choice",
         Dictionary{{"id", choiceIDTree()},
                    {"provider", "p"},
                    {"identifier", "A"},
                    {"localizedDescription", "Animated video wallpaper"},
                    {"thumbnail", thumbnail},
                    {"isDownloaded", true},
                    {"options", Array{Dictionary{}}}}},
        {"contentBadge", plainCase("video")},
        {"showInTopLevel", true},
        {"sortOrder", 0},
        {"disposability", plainCase("removable")},
    };
    // The values differ from what a skipped field would likely show: a negative sortOrder, three
    // distinct thumbnail bytes, a sortID unlike the id. "allChoiceID" is left out to check that an
    // absent key stays absent.
    const Dictionary group{
        {"id", Dictionary{{"id", "video-wallpapers"}}},
        {"items", Array{item}},
        {"localizedName", "Videos"},
        {"disposability", plainCase("none")},
        {"sortOrder", -100},
        {"sortID", Dictionary{{"id", "com.apple.wallpaper.aerials"}}},
        {"shouldHideItemLabels", false},
        {"contextMenu", Dictionary{{"items", Array{Dictionary{{"identifier", "add-video"}, {"name", "Add"}}}}}},
        {"thumbnail", plist::Data{1, 2, 3}},
    };
    // Only the desktop page is given. The tests rely on that to see that "screenSaver" comes back
    // empty and does not appear in the JSON.
    return Dictionary{{"desktop", Dictionary{{"groups", Array{group}},
                                             {"refreshPolicy", plainCase("default")},
                                             {"isModificationDisabled", false}}}};
}

// The extension's side in small: an object of a class of its own storing a tree.
class Shim final : public keyed::ArchivableObject {
public:
    // The body decides what is stored, so this one class can archive whatever tree a test hands
    // over.
    explicit Shim(std::function<void(keyed::KeyedArchiver&)> body) : body_(std::move(body)) {}
    std::string_view className() const override { return "TestShim"; }
    // The coder's keyed archiver is dereferenced without a check, so a Shim can only be encoded by
    // a coder that has one.
    void encode(keyed::Coder& coder) const override { body_(*coder.keyedArchiver()); }

private:
    std::function<void(keyed::KeyedArchiver&)> body_;
};

// Stores the tree under the key "WallpaperSettingsViewModels" of a TestShim, which becomes the
// archive's root object. The lambda refers to the caller's tree, which is fine because the archive
// is finished before this function returns.
std::vector<std::uint8_t> shimArchive(const Dictionary& tree) {
    const Shim shim([&](keyed::KeyedArchiver& archiver) { archiver.encodeObject("WallpaperSettingsViewModels", tree); });
    return keyed::KeyedArchiver::archivedData(shim, false).value();
}

// An unarchiver set up as the extension sets it up.
KeyedUnarchiver lenient(std::span<const std::uint8_t> bytes) {
    auto unarchiver = KeyedUnarchiver::forReadingFromData(bytes);
    EXPECT_TRUE(unarchiver.ok()) << (unarchiver ? "" : unarchiver.error().message);
    unarchiver->setRequiresSecureCoding(false);
    // With this policy a failure gives an empty result and fills error(), which the tests then
    // read. The default policy would throw DecodingFailure out of decodeObject.
    unarchiver->setDecodingFailurePolicy(DecodingFailurePolicy::setErrorAndReturn);
    // The archive names the class TestShim, which the host does not know. This mapping makes such
    // objects decode as the host's model class; an archive that uses another name needs a further
    // setClass call.
    unarchiver->setClass(HostClass(&kHostModelClass), "TestShim");
    return std::move(unarchiver).value();
}

// Gives null in three cases: nothing was decoded, the decoded value is not a host object, or it is
// a host object of another class. The pointer is borrowed from `decoded`, whose shared_ptr owns
// the object.
const WallpaperSettingsViewModelsXPC* hostModel(const std::optional<DecodedObject>& decoded) {
    if (!decoded) return nullptr;
    const auto* object = std::get_if<std::shared_ptr<DecodedHostObject>>(&*decoded);
    return object ? dynamic_cast<const WallpaperSettingsViewModelsXPC*>(object->get()) : nullptr;
}

// The model under "root", when it shows the same page on the desktop and the screen saver;
// `decoded` keeps it.
const settings::SettingsViewModels* bothPages(KeyedUnarchiver& unarchiver, std::optional<DecodedObject>& decoded) {
    // The result goes into the caller's variable because the returned pointer leads into it. A
    // local would destroy the model on return.
    decoded = unarchiver.decodeObject("root");
    const WallpaperSettingsViewModelsXPC* object = hostModel(decoded);
    if (!object) return nullptr;
    const auto& models = object->viewModels();
    // Both pages must be present before they are compared, and they are compared by value. Null
    // can therefore mean a failed decode, an absent page or two different pages; callers consult
    // error() to tell the first from the rest.
    return models.desktop && models.screenSaver && *models.desktop == *models.screenSaver ? &models : nullptr;
}

// Runs the whole round trip: tree, shim, archive bytes, host object, typed model, and then the
// reflected form and back.
TEST(KeyedUnarchiver, TheShimsArchiveReadsBackAsTheHostsClassWithEveryField) {
    auto unarchiver = lenient(shimArchive(modelTree()));
    const auto decoded = unarchiver.decodeObject("root");
    EXPECT_FALSE(unarchiver.error()) << unarchiver.error()->message;
    const WallpaperSettingsViewModelsXPC* object = hostModel(decoded);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->className(), "WallpaperSettingsViewModelsXPC");

    const settings::SettingsViewModels& models = object->viewModels();
    ASSERT_TRUE(models.desktop);
    EXPECT_FALSE(models.screenSaver);
    ASSERT_EQ(models.desktop->groups.size(), 1u);
    const settings::SettingsGroup& group = models.desktop->groups[0];
    EXPECT_EQ(group.id, "video-wallpapers");
    EXPECT_EQ(group.sortOrder, -100);
    EXPECT_EQ(group.sortID, "com.apple.wallpaper.aerials");
    EXPECT_EQ(group.shouldHideItemLabels, false);
    // The "items" wrapper around the menu entries is gone in the model, just as the "id" wrappers
    // around the group's id and sortID are.
    EXPECT_EQ(group.contextMenu, (std::vector<settings::ContextMenuItem>{{"add-video", "Add"}}));
    EXPECT_EQ(group.thumbnail, (plist::Data{1, 2, 3}));
    EXPECT_FALSE(group.allChoiceID);
    ASSERT_EQ(group.items.size(), 1u);
    const settings::SettingsItem& item = group.items[0];
    EXPECT_EQ(item.id.descriptor.files, std::vector<std::string>{"file:///v/A/video.mp4"});
    // The payload under "_0" was itself a plain case, so {customButton: {_0: {addColorButton:
    // {}}}} ends up as one enumerator.
    EXPECT_EQ(item.thumbnail.value, (std::variant<settings::ImageThumbnail, settings::CustomButton>(
                                        settings::CustomButton::addColorButton)));
    EXPECT_EQ(item.choice.thumbnail.value, (std::variant<settings::ImageThumbnail, settings::CustomButton>(
                                               settings::ImageThumbnail{"file:///v/A/thumbnail.jpg"})));
    EXPECT_FALSE(item.choice.name);
    EXPECT_EQ(item.choice.options.size(), 1u);
    EXPECT_EQ(item.contentBadge, settings::ContentBadge::video);
    EXPECT_EQ(item.disposability, settings::Disposability::removable);

    // What crosses the connection reads back as the same model.
    auto received = WallpaperSettingsViewModelsXPC::fromReflected(object->reflect());
    ASSERT_TRUE(received.ok()) << received.error().message;
    // `models` refers into the object that `decoded` still holds, so the original and the copy
    // rebuilt from its reflection are compared side by side.
    EXPECT_EQ(received->viewModels(), models);
}

TEST(KeyedUnarchiver, AnArchiveThatPlistlibWroteReadsBackAsTheHostsClass) {
    // Written by Python's plistlib alone (the keyed-archive fuzz target's seed).
    auto bytes = readFile(ORVANE_SOURCE_DIR "/fuzz/corpus/fuzz_keyed_archive/seed0.bplist");
    ASSERT_TRUE(bytes.ok());
    auto unarchiver = lenient(*bytes);
    // This archive names its root class differently from shimArchive. lenient has mapped only
    // TestShim, so without this line the root would be of an unmapped class and would not decode.
    unarchiver.setClass(HostClass(&kHostModelClass), "ShimViewModelsXPC");
    std::optional<DecodedObject> decoded;
    const settings::SettingsViewModels* both = bothPages(unarchiver, decoded);
    ASSERT_NE(both, nullptr) << (unarchiver.error() ? unarchiver.error()->message : "no page or two different ones");
    const auto& models = *both;
    const auto& group = models.desktop->groups.at(0);
    // These two fields are the ones modelTree leaves out: allChoiceID here, and the choice's name
    // below. An empty allChoiceID would compare unequal to the item's id and fail.
    EXPECT_EQ(group.allChoiceID, group.items.at(0).id);
    EXPECT_EQ(group.items[0].choice.name, "Harbour");
    EXPECT_EQ(group.items[0].id.descriptor.configuration, plist::Data{'A'});
}

// Each block uses a fresh unarchiver over the same bytes and leaves out part of the setup that
// lenient performs, so the failure can be traced to the step left out.
TEST(KeyedUnarchiver, WithoutTheMappingOrWithSecureCodingNothingIsDecoded) {
    const auto bytes = shimArchive(modelTree());
    {
        // No setClass call here. The error has to name the class that could not be resolved.
        auto unmapped = KeyedUnarchiver::forReadingFromData(bytes).value();
        unmapped.setRequiresSecureCoding(false);
        unmapped.setDecodingFailurePolicy(DecodingFailurePolicy::setErrorAndReturn);
        EXPECT_FALSE(unmapped.decodeObject("root"));
        ASSERT_TRUE(unmapped.error());
        EXPECT_NE(unmapped.error()->message.find("class TestShim"), std::string::npos) << unmapped.error()->message;
    }
    {
        // The mapping is in place, but setRequiresSecureCoding(false) is not called. The refusal
        // shows that secure coding is on unless turned off, and that a mapping alone does not
        // satisfy it.
        auto secure = KeyedUnarchiver::forReadingFromData(bytes).value();
        secure.setDecodingFailurePolicy(DecodingFailurePolicy::setErrorAndReturn);
        secure.setClass(HostClass(&kHostModelClass), "TestShim");
        EXPECT_FALSE(secure.decodeObject("root"));
        ASSERT_TRUE(secure.error());
        EXPECT_NE(secure.error()->message.find("secure coding"), std::string::npos);
    }
    {
        // The platform's default policy raises.
        auto raising = KeyedUnarchiver::forReadingFromData(bytes).value();
        // There is no mapping either, so decoding fails as in the first block. With no policy set,
        // that failure arrives as an exception.
        raising.setRequiresSecureCoding(false);
        EXPECT_THROW((void)raising.decodeObject("root"), DecodingFailure);
    }
    // This unarchiver is fully set up and would decode the root. Only finishDecoding stands
    // between it and a result, so the error comes from asking too late.
    auto finished = lenient(bytes);
    finished.finishDecoding();
    EXPECT_FALSE(finished.decodeObject("root"));
    EXPECT_TRUE(finished.error());
}

// Wraps a hand-written object table as a keyed archive. A plist::Uid is an index into `objects`
// counted from 0; entry 0 is by convention "$null", so the default `top` makes entry 1 the root.
Value archiveOf(Array objects, Dictionary top = Dictionary{{"root", plist::Uid{1}}}) {
    return Dictionary{{"$version", 100000}, {"$archiver", "NSKeyedArchiver"}, {"$top", top}, {"$objects", objects}};
}

// `cls` is the index of the class description in the same table, not a class name. The fields are
// taken by value, so adding "$class" leaves the caller's dictionary alone.
Dictionary instance(std::uint64_t cls, Dictionary fields) {
    fields.set("$class", plist::Uid{cls});
    return fields;
}

// Lists the class itself first and then its ancestor, the order in which a keyed archive records a
// class's hierarchy.
Dictionary classNamed(const char* name) { return Dictionary{{"$classname", name}, {"$classes", Array{name, "NSObject"}}}; }

TEST(KeyedUnarchiver, MalformedArchivesAreRefusedWithAReason) {
    // Builds the root for entry 1. Its class description must stand at entry 2, and modelRef picks
    // the entry holding the model, usually 3 with that model's own class at 4.
    const auto shim = [](std::uint64_t modelRef) {
        return instance(2, Dictionary{{"WallpaperSettingsViewModels", plist::Uid{modelRef}}});
    };
    struct Case {
        const char* name;
        Value archive;
        const char* reason;
    };
    // Each archive breaks one rule. With only "$null" in the table, root 1 is out of range. In the
    // self-containing array, entry 3 lists entry 3 as its element and is stopped by the nesting
    // limit, whereas shim(1) makes the host object its own model and is reported as containing
    // itself. In the non-string key case, entry 5 is the number 12 and serves as both key and
    // value.
    const std::vector<Case> cases = {
        {"no archiver", Dictionary{{"$objects", Array{"$null"}}, {"$top", Dictionary{}}}, "names no NSKeyedArchiver"},
        {"no objects", Dictionary{{"$archiver", "NSKeyedArchiver"}, {"$top", Dictionary{}}}, "no objects"},
        {"root out of range", archiveOf(Array{"$null"}), "no object reference"},
        {"root not a reference", archiveOf(Array{"$null"}, Dictionary{{"root", 1}}), "no object reference"},
        {"class description missing",
         archiveOf(Array{"$null", instance(9, Dictionary{})}), "class description is malformed"},
        {"keys and objects unpaired",
         archiveOf(Array{"$null", shim(3), classNamed("TestShim"),
                         instance(4, Dictionary{{"NS.keys", Array{plist::Uid{5}}}, {"NS.objects", Array{}}}),
                         classNamed("NSDictionary"), "desktop"}),
         "do not pair up"},
        {"array containing itself",
         archiveOf(Array{"$null", shim(3), classNamed("TestShim"),
                         instance(4, Dictionary{{"NS.objects", Array{plist::Uid{3}}}}), classNamed("NSArray")}),
         "nested too deeply"},
        {"unknown class inside a value",
         archiveOf(Array{"$null", shim(3), classNamed("TestShim"), instance(4, Dictionary{}), classNamed("NSWindow")}),
         "class NSWindow"},
        {"model that is not a dictionary",
         archiveOf(Array{"$null", shim(3), classNamed("TestShim"), "text"}), "no dictionary under"},
        {"element past the objects",
         archiveOf(Array{"$null", shim(3), classNamed("TestShim"),
                         instance(4, Dictionary{{"NS.objects", Array{plist::Uid{99}}}}), classNamed("NSArray")}),
         "points past the archive's objects"},
        {"element that is no reference",
         archiveOf(Array{"$null", shim(3), classNamed("TestShim"),
                         instance(4, Dictionary{{"NS.objects", Array{7}}}), classNamed("NSArray")}),
         "no object reference"},
        {"class that is no reference",
         archiveOf(Array{"$null", Dictionary{{"$class", "TestShim"}}}), "class description is malformed"},
        {"class that is no description",
         archiveOf(Array{"$null", instance(2, Dictionary{}), "TestShim"}), "class description is malformed"},
        {"host object containing itself",
         archiveOf(Array{"$null", shim(1), classNamed("TestShim")}), "contains itself"},
        {"string object of the wrong shape",
         archiveOf(Array{"$null", shim(3), classNamed("TestShim"), instance(4, Dictionary{{"NS.string", 5}}),
                         classNamed("NSString")}),
         "no NS.string"},
        {"dictionary key that is no string",
         archiveOf(Array{"$null", shim(3), classNamed("TestShim"),
                         instance(4, Dictionary{{"NS.keys", Array{plist::Uid{5}}}, {"NS.objects", Array{plist::Uid{5}}}}),
                         classNamed("NSDictionary"), 12}),
         "key is not a string"},
        {"bare container as a value",
         archiveOf(Array{"$null", shim(3), classNamed("TestShim"), Array{}}), "bare container"},
    };
    for (const auto& c : cases) {
        // The damaged table is written as a well-formed binary property list, so a refusal is
        // about the archive's structure and not about the file format.
        auto bytes = plist::writeBinary(c.archive).value();
        auto unarchiver = KeyedUnarchiver::forReadingFromData(bytes);
        std::string message;
        // Some archives are refused on opening and others only when the root is decoded. The
        // message is taken from whichever step failed.
        if (!unarchiver) {
            message = unarchiver.error().message;
        } else {
            // The same setup as lenient, so that neither secure coding nor an unmapped TestShim
            // fails first and hides the reason under test.
            unarchiver->setRequiresSecureCoding(false);
            unarchiver->setDecodingFailurePolicy(DecodingFailurePolicy::setErrorAndReturn);
            unarchiver->setClass(HostClass(&kHostModelClass), "TestShim");
            EXPECT_FALSE(unarchiver->decodeObject("root")) << c.name;
            if (unarchiver->error()) message = unarchiver->error()->message;
        }
        // If no step reported an error the message is still empty, the reason is not found in it,
        // and the case fails.
        EXPECT_NE(message.find(c.reason), std::string::npos) << c.name << ": " << message;
    }
    const std::vector<std::uint8_t> junk = {'n', 'o', 'p', 'e'};
    EXPECT_FALSE(KeyedUnarchiver::forReadingFromData(junk).ok());
}

// A binary property list keeps the trailer that locates its contents at the very end, so a
// shortened copy has lost it. The refusal is expected on opening, before any object is asked for.
TEST(KeyedUnarchiver, AnArchiveCutShortAnywhereIsRefusedWithAReason) {
    const auto bytes = shimArchive(modelTree());
    // Steps of 7 bytes sample the lengths and keep the run short. Length 0 is included; the full
    // length is not, since that archive is valid.
    for (std::size_t size = 0; size < bytes.size(); size += 7) {
        auto unarchiver = KeyedUnarchiver::forReadingFromData(std::span(bytes).first(size));
        ASSERT_FALSE(unarchiver.ok()) << size;
        EXPECT_NE(unarchiver.error().message.find("not a keyed archive"), std::string::npos) << size;
    }
}

// Counting the table from 0, entry 3 is the dictionary whose keys 5 and 6 both point to the page
// at entry 7. That page maps 8 to the empty array at 11, 9 to the refresh policy at 13, and key 10
// first to 15 (false) and then to 16 (true). Inserting an entry shifts the later indices, so the
// Uids must be renumbered with it.
TEST(KeyedUnarchiver, AnObjectReferencedTwiceDecodesAsTwoEqualValuesAndALaterKeyWins) {
    // The page dictionary (3) is referenced by both "desktop" and "screenSaver"; the page's
    // key "isModificationDisabled" appears twice, the later value being true.
    const Array objects{"$null",
                        instance(2, Dictionary{{"WallpaperSettingsViewModels", plist::Uid{3}}}),
                        classNamed("TestShim"),
                        instance(4, Dictionary{{"NS.keys", Array{plist::Uid{5}, plist::Uid{6}}},
                                               {"NS.objects", Array{plist::Uid{7}, plist::Uid{7}}}}),
                        classNamed("NSDictionary"),
                        "desktop",
                        "screenSaver",
                        instance(4, Dictionary{{"NS.keys", Array{plist::Uid{8}, plist::Uid{9}, plist::Uid{10}, plist::Uid{10}}},
                                               {"NS.objects", Array{plist::Uid{11}, plist::Uid{13}, plist::Uid{15}, plist::Uid{16}}}}),
                        "groups",
                        "refreshPolicy",
                        "isModificationDisabled",
                        instance(12, Dictionary{{"NS.objects", Array{}}}),
                        classNamed("NSArray"),
                        instance(4, Dictionary{{"NS.keys", Array{plist::Uid{14}}}, {"NS.objects", Array{plist::Uid{17}}}}),
                        "default",
                        false,
                        true,
                        instance(4, Dictionary{{"NS.keys", Array{}}, {"NS.objects", Array{}}})};
    auto bytes = plist::writeBinary(archiveOf(objects)).value();
    auto unarchiver = lenient(bytes);
    std::optional<DecodedObject> decoded;
    // A non-null result already proves the first half of the test: both keys gave a page and the
    // two pages are equal.
    const settings::SettingsViewModels* both = bothPages(unarchiver, decoded);
    ASSERT_NE(both, nullptr) << (unarchiver.error() ? unarchiver.error()->message : "no page or two different ones");
    const auto& models = *both;
    // Keeping the first of the two values would leave this false.
    EXPECT_TRUE(models.desktop->isModificationDisabled);
    EXPECT_TRUE(models.desktop->groups.empty());
}

// Each case damages one spot of a valid tree and expects the error to give the path to that spot
// and the reason. The trees go straight to the decoder, with no archive in between.
TEST(SettingsViewModels, ATreeTheHostCannotReadNamesWhereAndWhy) {
    // The tree is taken by value, so a change affects this case's copy alone.
    const auto without = [](Dictionary tree, const std::function<void(Dictionary&)>& change) {
        change(tree);
        return tree;
    };
    // Returns a reference into the given tree, so edits made through it land there. The lookups
    // are not checked: "desktop" and "groups" must exist and have their usual shape, which holds
    // for modelTree.
    const auto group = [](Dictionary& tree) -> Dictionary& {
        return *(*tree.find("desktop")->dictionary()->find("groups")->array())[0].dictionary();
    };
    const auto item = [&](Dictionary& tree) -> Dictionary& {
        return *(*group(tree).find("items")->array())[0].dictionary();
    };
    struct Case {
        Dictionary tree;
        const char* expected;
    };
    // The expected text only has to occur somewhere in the message, which is why some entries
    // start at "items[0]" and leave out the "desktop.groups[0]." before it.
    const std::vector<Case> cases = {
        {without(modelTree(), [&](Dictionary& t) { group(t).erase("items"); }), "desktop.groups[0].items: the key is missing"},
        {without(modelTree(), [&](Dictionary& t) { item(t).set("sortOrder", "0"); }),
         "desktop.groups[0].items[0].sortOrder: expected a signed 64-bit integer"},
        {without(modelTree(), [&](Dictionary& t) { item(t).set("contentBadge", plainCase("animated")); }),
         "items[0].contentBadge: unknown case \"animated\""},
        {without(modelTree(),
                 [&](Dictionary& t) {
                     // Both names are valid cases on their own. Having two keys at once is what
                     // makes the value ambiguous.
                     item(t).set("disposability", Dictionary{{"none", Dictionary{}}, {"removable", Dictionary{}}});
                 }),
         "items[0].disposability: expected exactly one enumeration case, found 2 keys"},
        {without(modelTree(),
                 [&](Dictionary& t) {
                     // The case is known, but its payload sits under "url" where "_0" is expected,
                     // so the error names the absent key.
                     item(t).set("thumbnail", Dictionary{{"customButton", Dictionary{{"url", url("file:///x")}}}});
                 }),
         "items[0].thumbnail.customButton._0: the key is missing"},
        {without(modelTree(), [&](Dictionary& t) { t.set("screenSaver", Array{}); }),
         "screenSaver: expected a dictionary, found array"},
    };
    for (const auto& c : cases) {
        auto decoded = settings::decodeSettingsViewModels(c.tree);
        ASSERT_FALSE(decoded.ok()) << c.expected;
        EXPECT_NE(decoded.error().message.find(c.expected), std::string::npos) << decoded.error().message;
    }
    EXPECT_TRUE(settings::decodeSettingsViewModels(Dictionary{}).ok()) << "both pages are optional";
}

TEST(SettingsViewModels, TheJsonFormShowsWrappersAsValuesAndCasesByName) {
    const auto models = settings::decodeSettingsViewModels(modelTree()).value();
    const nlohmann::json shown = settings::settingsViewModelsJson(models);
    // `shown` is const, and operator[] on a const json object requires the key to exist. Keys
    // expected to be absent are therefore tested with contains.
    const nlohmann::json& group = shown["desktop"]["groups"][0];
    EXPECT_EQ(shown["desktop"]["refreshPolicy"], "default");
    EXPECT_FALSE(shown.contains("screenSaver"));
    EXPECT_EQ(group["id"], "video-wallpapers");
    EXPECT_EQ(group["sortID"], "com.apple.wallpaper.aerials");
    EXPECT_EQ(group["contextMenu"], nlohmann::json::parse(R"([{"identifier":"add-video","name":"Add"}])"));
    // Binary data is shown as base64: the bytes 1, 2, 3 split into the 6-bit values 0, 16, 8, 3,
    // which are the letters A, Q, I, D.
    EXPECT_EQ(group["thumbnail"], "AQID");
    const nlohmann::json& item = group["items"][0];
    // A case with a payload stays an object with one key, but the "_0" level disappears and the
    // inner plain case becomes its name.
    EXPECT_EQ(item["thumbnail"], nlohmann::json({{"customButton", "addColorButton"}}));
    EXPECT_EQ(item["choice"]["thumbnail"], nlohmann::json({{"image", "file:///v/A/thumbnail.jpg"}}));
    EXPECT_EQ(item["id"]["descriptor"]["configuration"], "QQ==");
    EXPECT_EQ(item["contentBadge"], "video");
    EXPECT_EQ(item["disposability"], "removable");
    // An absent optional leaves its key out; it is not written as null.
    EXPECT_FALSE(item["choice"].contains("name"));
    EXPECT_EQ(item["choice"]["options"], nlohmann::json::parse("[{}]"));
}

}  // namespace
}  // namespace orvane::platform::wallpaperkit
