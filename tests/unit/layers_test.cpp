// The layers' includes point one way: app -> client (lib, input_service, audio_session) ->
// shared client pieces -> config -> framework, and inside lib: shell -> overlays -> bridge ->
// platform. Each case lists a folder and the folders its sources may not include.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Layer {
    std::string folder;                  // below the source root
    std::vector<std::string> forbidden;  // include prefixes
};

void PrintTo(const Layer& layer, std::ostream* out) { *out << layer.folder; }

const Layer kLayers[] = {
    {"src/framework", {"app/", "lib/", "input_service/", "audio_session/", "shared/", "config/", "permissions/"}},
    // The framework's core defines the interfaces; its back-ends and the Windows pieces sit above it.
    {"src/framework/core", {"framework/qt/", "framework/headless/", "framework/win32/"}},
    {"src/framework/win32", {"framework/qt/", "framework/headless/"}},
    {"config", {"app/", "lib/", "input_service/", "audio_session/", "shared/"}},
    {"src/shared", {"app/", "lib/", "input_service/", "audio_session/", "config/", "permissions/"}},
    {"src/input_service", {"app/", "lib/", "audio_session/"}},
    {"src/audio_session", {"app/", "lib/", "input_service/"}},
    {"src/lib", {"app/"}},
    {"src/lib/overlays", {"lib/shell/"}},
    {"src/lib/bridge", {"lib/shell/", "lib/overlays/"}},
    {"src/lib/platform", {"lib/shell/", "lib/overlays/", "lib/bridge/"}},
};

// The quoted includes of `file` that start with one of `forbidden`, as "file: include".
std::vector<std::string> forbidden_includes(const fs::path& file, const std::vector<std::string>& forbidden) {
    std::vector<std::string> found;
    std::ifstream in(file);
    std::string line;
    const std::string directive = "#include \"";
    while (std::getline(in, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, directive.size(), directive) != 0) continue;
        const std::string target = line.substr(start + directive.size());
        for (const auto& prefix : forbidden)
            if (target.compare(0, prefix.size(), prefix) == 0) found.push_back(file.string() + ": " + line);
    }
    return found;
}

class LayersTest : public ::testing::TestWithParam<Layer> {};

TEST_P(LayersTest, IncludesNoLayerAbove) {
    const fs::path root = fs::path(HARROWDECK_SOURCE_DIR) / GetParam().folder;
    ASSERT_TRUE(fs::is_directory(root)) << root;
    std::vector<std::string> found;
    std::size_t sources = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
        ++sources;
        for (auto& hit : forbidden_includes(entry.path(), GetParam().forbidden)) found.push_back(std::move(hit));
    }
    EXPECT_GT(sources, 0u);
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

INSTANTIATE_TEST_SUITE_P(Folders, LayersTest, ::testing::ValuesIn(kLayers),
                         [](const ::testing::TestParamInfo<Layer>& info) {
                             std::string name = info.param.folder;
                             for (char& c : name)
                                 if (c == '/') c = '_';
                             return name;
                         });

}  // namespace
