/*
 * Checks qor::platform::collection_face_with_table against FreeType, which reads the same
 * installed font files independently. For every face of a font collection, FreeType extracts that
 * face's name table, and the function, given the whole collection and that table, must return the
 * face's index. The second test feeds a single font, a foreign table, a truncated or overclaiming
 * header, a bad tag and empty input, and expects no index for any of them. Files are mapped
 * through MappedFile with a size cap.
 */
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

using qor::platform::collection_face_with_table;
using qor::platform::MappedFile;

namespace {

// 128 MiB (134 217 728 bytes) is the largest file MappedFile::open is allowed to map here.
constexpr std::uint64_t kMaxFontBytes = 128 * 1024 * 1024;
// Installed with the project's packages (fonts-noto-cjk, fonts-dejavu-core).
const char* const kCollection = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const char* const kSingleFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A face's name table as FreeType reads it, a reader independent of ours.
struct FreeTypeFaces {
    // The library handle is created with the object and released in its destructor. Every face
    // opened from it is released inside name_table.
    FT_Library library = nullptr;
    FreeTypeFaces() { FT_Init_FreeType(&library); }
    ~FreeTypeFaces() { FT_Done_FreeType(library); }

    // Returns a copy of the face's raw `name` table, and optionally the family name and the
    // collection's face count. Returns nullopt if FreeType cannot open the face or load the table.
    std::optional<std::vector<std::uint8_t>> name_table(std::span<const std::uint8_t> file, int index,
                                                        std::string* family = nullptr, long* faces = nullptr) {
        FT_Face face = nullptr;
        // A memory face reads the caller's bytes without copying them, which is why the face is
        // released before the function returns.
        if (FT_New_Memory_Face(library, file.data(), static_cast<FT_Long>(file.size()), index, &face) != 0) {
            return std::nullopt;
        }
        if (family) *family = face->family_name ? face->family_name : "";
        if (faces) *faces = face->num_faces;
        FT_ULong length = 0;
        std::optional<std::vector<std::uint8_t>> out;
        const FT_ULong tag = FT_MAKE_TAG('n', 'a', 'm', 'e');
        // The first call with a null buffer only reports the table length; the second fills a
        // vector of exactly that size.
        if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) == 0) {
            out.emplace(length);
            if (FT_Load_Sfnt_Table(face, tag, 0, out->data(), &length) != 0) out.reset();
        }
        FT_Done_Face(face);
        return out;
    }
};

}  // namespace

TEST(FontCollection, EachFaceIsFoundByItsOwnNameTable) {
    auto ttc = MappedFile::open(kCollection, kMaxFontBytes);
    ASSERT_TRUE(ttc) << ttc.error();
    FreeTypeFaces ft;
    long faces = 0;
    // Face 0 is opened only to learn `num_faces` for the whole collection.
    ASSERT_TRUE(ft.name_table(ttc->bytes(), 0, nullptr, &faces));
    ASSERT_GE(faces, 4);  // JP, KR, SC, TC at least
    for (int i = 0; i < faces; ++i) {
        std::string family;
        const auto names = ft.name_table(ttc->bytes(), i, &family);
        ASSERT_TRUE(names) << i;
        // Each face must be identified by its own table. The family name is printed on a mismatch
        // to show which face failed.
        EXPECT_EQ(collection_face_with_table(ttc->bytes(), "name", *names), i) << family;
    }
}

TEST(FontCollection, NothingForBytesThatAreNoCollectionOrHoldNoSuchFace) {
    auto ttc = MappedFile::open(kCollection, kMaxFontBytes);
    auto single = MappedFile::open(kSingleFont, kMaxFontBytes);
    ASSERT_TRUE(ttc && single);
    FreeTypeFaces ft;
    const auto single_names = ft.name_table(single->bytes(), 0);
    const auto face_names = ft.name_table(ttc->bytes(), 1);
    ASSERT_TRUE(single_names && face_names);
    const auto whole = ttc->bytes();
    // "ttcf", version 1.0, 4 294 967 295 faces and nothing after.
    const std::vector<std::uint8_t> boastful{'t', 't', 'c', 'f', 0, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 12};
    // The spans view the mapped files and the local vector, all of which outlive `cases`.
    struct Case {
        const char* what;
        std::span<const std::uint8_t> file;
        std::string_view tag;
        std::span<const std::uint8_t> table;
    };
    const Case cases[] = {
        {"a single font, not a collection", single->bytes(), "name", *single_names},
        {"a name table of another font", whole, "name", *single_names},
        {"the collection cut after its face list", whole.first(64), "name", *face_names},
        {"a header promising more faces than it holds", boastful, "name", *face_names},
        {"a tag that is not four letters", whole, "nam", *face_names},
        {"no bytes at all", {}, "name", *face_names},
    };
    for (const auto& c : cases) EXPECT_EQ(collection_face_with_table(c.file, c.tag, c.table), std::nullopt) << c.what;
    // The same table matched against the whole collection does give face 1, so each nullopt above
    // comes from its input, not from the table.
    EXPECT_EQ(collection_face_with_table(whole, "name", *face_names), 1);
}
