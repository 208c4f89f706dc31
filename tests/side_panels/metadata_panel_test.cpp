// The metadata panel: its rows, how a record fills them, and its language.
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "gui_components/i18n.h"
#include "gui_components/metadata_panel.h"
#include "tests/side_panels/side_panels_fixture.h"

namespace side_panels_tests {
namespace {

using namespace velmora::gui;

// Caption and value texts, top to bottom.
std::vector<std::pair<QString, QString>> rows(const MetadataPanel& panel) {
    // Relies on the panel's structure: each item of its layout is itself a layout holding a
    // caption label and then a value label. Any other kind of item would give a null pointer here.
    std::vector<std::pair<QString, QString>> out;
    QLayout* layout = panel.layout();
    for (int i = 0; i < layout->count(); ++i) {
        QLayout* row = layout->itemAt(i)->layout();
        out.emplace_back(qobject_cast<QLabel*>(row->itemAt(0)->widget())->text(),
                         qobject_cast<QLabel*>(row->itemAt(1)->widget())->text());
    }
    return out;
}

// Builds the expected captions from the same row table as the panel, in its order, with the colon
// that is not part of the translation.
std::vector<QString> captions(const char* code) {
    std::vector<QString> out;
    for (const MetadataRow& row : METADATA_ROWS)
        out.push_back(QString::fromStdString(velmora::i18n::tr(row.caption_key, code) + ":"));
    return out;
}

TEST(MetadataPanel, SevenRowsOfCaptionAndValueThatARecordFillsInPart) {
    MetadataPanel panel(nullptr, "en");
    EXPECT_EQ(panel.title(), "Image Metadata");
    const std::vector<QString> english = {
        "Dimensions:", "Channels:", "Format:", "Creation Date:", "Exposure:", "Camera:", "Lens:"};
    ASSERT_EQ(rows(panel).size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(rows(panel)[i].first, english[i]);
        EXPECT_EQ(rows(panel)[i].second, "No image loaded");
        auto* caption = qobject_cast<QLabel*>(
            panel.layout()->itemAt(static_cast<int>(i))->layout()->itemAt(0)->widget());
        EXPECT_EQ(caption->minimumWidth(), 120);
        EXPECT_EQ(caption->maximumWidth(), 120);
        // The labels are looked up by record key while the loop counts rows, so this also ties the
        // order of METADATA_ROWS to the order on screen.
        const QLabel* value = panel.metadata_labels.at(METADATA_ROWS[i].record_key);
        EXPECT_TRUE(value->wordWrap());
        // Plain text makes markup in a file's metadata appear as typed; the "<b>" in the record
        // below tests this.
        EXPECT_EQ(value->textFormat(), Qt::PlainText);
    }

    panel.update_metadata({{"format", "TIFF 16-bit"},
                           {"camera", ""},
                           {"lens", std::nullopt},
                           {"shutter", "1/250"},
                           {"dimensions", "<b>6000 x 4000</b>"}});
    // Three outcomes meet here. A given value is shown, an empty or null one reads "Not
    // available", and a key the record lacks leaves its row alone. "shutter" belongs to no row and
    // is ignored.
    const std::vector<QString> values = {"<b>6000 x 4000</b>", "No image loaded", "TIFF 16-bit",
                                         "No image loaded",    "No image loaded", "Not available",
                                         "Not available"};
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(rows(panel)[i].second, values[i]) << i;
    // An empty record mentions no key, so it changes nothing and does not reset the rows.
    panel.update_metadata({});
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(rows(panel)[i].second, values[i]) << i;
}

TEST(MetadataPanel, ALanguageChangesTitleAndCaptionsButNotTheValues) {
    MetadataPanel panel(nullptr, "en");
    panel.update_metadata({{"exposure", "1/125 s f/8"}});
    panel.update_language("de");
    EXPECT_EQ(panel.language_code(), "de");
    EXPECT_EQ(panel.title().toStdString(), velmora::i18n::tr("image_metadata", "de"));
    const std::vector<QString> german = captions("de");
    // Without a real translation the captions would fall back to English and the loop below would
    // prove nothing.
    ASSERT_NE(german[0], "Dimensions:");
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(rows(panel)[i].first, german[i]) << i;
        // Row 4 is the exposure. The placeholder in the other rows stays English, because a
        // language change does not touch values.
        EXPECT_EQ(rows(panel)[i].second, i == 4 ? "1/125 s f/8" : "No image loaded") << i;
    }
    // An unknown code brings back the English texts instead of keeping the German ones.
    panel.update_language("xx");
    EXPECT_EQ(panel.title(), "Image Metadata");
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(rows(panel)[i].first, captions("en")[i]) << i;
}

}  // namespace
}  // namespace side_panels_tests
