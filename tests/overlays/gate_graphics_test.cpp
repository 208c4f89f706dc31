// Brackets, ticks, handles and the halo stroke: the worked geometry and what a stroke
// leaves on the picture and on the painter.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <optional>
#include <string>
#include <vector>

#include "gui_components/gate_graphics.h"
#include "tests/overlays/overlays_fixture.h"

namespace overlays_tests {
namespace {

using namespace velmora::overlays;
using Subpaths = std::vector<std::vector<QPointF>>;

Subpaths subpaths(const QPainterPath& path) {
    Subpaths out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) out.emplace_back();
        out.back().emplace_back(e.x, e.y);
    }
    return out;
}

struct BracketCase {
    PixelRect rect;
    Subpaths expected;
};

TEST(GateGraphics, BracketsAreFourLsWithTheArmHeldBetweenItsLimits) {
    const std::vector<BracketCase> cases = {
        // 0.14 × 250 = 35.
        {{0, 0, 400, 250},
         {{{0, 35}, {0, 0}, {35, 0}},
          {{400, 35}, {400, 0}, {365, 0}},
          {{0, 215}, {0, 250}, {35, 250}},
          {{400, 215}, {400, 250}, {365, 250}}}},
        // 0.14 × 100 = 14 is raised to 16.
        {{100, 50, 300, 150},
         {{{100, 66}, {100, 50}, {116, 50}},
          {{300, 66}, {300, 50}, {284, 50}},
          {{100, 134}, {100, 150}, {116, 150}},
          {{300, 134}, {300, 150}, {284, 150}}}},
        // 0.14 × 500 = 70 is lowered to 48.
        {{0, 0, 1000, 500},
         {{{0, 48}, {0, 0}, {48, 0}},
          {{1000, 48}, {1000, 0}, {952, 0}},
          {{0, 452}, {0, 500}, {48, 500}},
          {{1000, 452}, {1000, 500}, {952, 500}}}},
        // A 20 × 20 box keeps 16-pixel arms: neighbouring arms overlap.
        {{0, 0, 20, 20},
         {{{0, 16}, {0, 0}, {16, 0}},
          {{20, 16}, {20, 0}, {4, 0}},
          {{0, 4}, {0, 20}, {16, 20}},
          {{20, 4}, {20, 20}, {4, 20}}}},
        // Inverted: the arms still run +x from l, -x from r, +y from t, -y from b.
        {{300, 150, 100, 50},
         {{{300, 166}, {300, 150}, {316, 150}},
          {{100, 166}, {100, 150}, {84, 150}},
          {{300, 34}, {300, 50}, {316, 50}},
          {{100, 34}, {100, 50}, {84, 50}}}},
        // Empty: every corner at one point, arms of 16.
        {{7, 9, 7, 9},
         {{{7, 25}, {7, 9}, {23, 9}},
          {{7, 25}, {7, 9}, {-9, 9}},
          {{7, -7}, {7, 9}, {23, 9}},
          {{7, -7}, {7, 9}, {-9, 9}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.l << "," << c.rect.t << "," << c.rect.r << ","
                                        << c.rect.b);
        EXPECT_EQ(subpaths(brackets_path(c.rect.l, c.rect.t, c.rect.r, c.rect.b)), c.expected);
    }
}

TEST(GateGraphics, TicksLieAlongEachEdgeCentredOnItsMidpoint) {
    EXPECT_EQ(subpaths(edge_ticks_path(100, 50, 300, 150)),
              (Subpaths{{{188, 50}, {212, 50}},
                        {{188, 150}, {212, 150}},
                        {{100, 88}, {100, 112}},
                        {{300, 88}, {300, 112}}}));
    // Not clipped: a narrow box gets ticks beyond its corners.
    EXPECT_EQ(subpaths(edge_ticks_path(0, 0, 3, 3)),
              (Subpaths{{{-10.5, 0}, {13.5, 0}},
                        {{-10.5, 3}, {13.5, 3}},
                        {{0, -10.5}, {0, 13.5}},
                        {{3, -10.5}, {3, 13.5}}}));
}

TEST(GateGraphics, HandlesComeInTheirFixedOrderWithUnroundedMidpoints) {
    const auto hs = handles(0, 0, 3, 3);
    std::vector<std::string> names;
    std::vector<QPointF> points;
    for (const auto& h : hs) {
        names.emplace_back(h.name);
        points.push_back(h.point);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"tl", "tr", "bl", "br", "t", "b", "l", "r"}));
    EXPECT_EQ(points, (std::vector<QPointF>{{0, 0}, {3, 0}, {0, 3}, {3, 3}, {1.5, 0}, {1.5, 3},
                                            {0, 1.5}, {3, 1.5}}));
}

struct HitCase {
    PixelRect rect;
    QPointF at;
    std::optional<std::string> expected;
};

TEST(GateGraphics, HitHandleTakesTheFirstHandleWithinASquareReach) {
    const std::vector<HitCase> cases = {
        {{100, 50, 300, 150}, {109, 59}, "tl"},   // on the square's corner: reached
        {{100, 50, 300, 150}, {91, 41}, "tl"},
        {{100, 50, 300, 150}, {110, 50}, std::nullopt},  // 10 from "tl"
        {{100, 50, 300, 150}, {200, 41}, "t"},
        {{100, 50, 300, 150}, {200, 159}, "b"},
        {{100, 50, 300, 150}, {92, 100}, "l"},
        {{100, 50, 300, 150}, {309, 100}, "r"},
        {{100, 50, 300, 150}, {305, 145}, "br"},
        {{100, 50, 300, 150}, {291, 58}, "tr"},
        {{100, 50, 300, 150}, {200, 100}, std::nullopt},
        // The corner wins although "t" and "l" are nearer.
        {{0, 0, 10, 10}, {5, 5}, "tl"},
        // An empty rectangle: all handles coincide and "tl" comes first.
        {{50, 50, 50, 50}, {55, 45}, "tl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.at.x() << "," << c.at.y());
        const auto hit = hit_handle(c.at.x(), c.at.y(), c.rect.l, c.rect.t, c.rect.r, c.rect.b, 9);
        EXPECT_EQ(hit ? std::optional<std::string>(std::string(*hit)) : std::nullopt, c.expected);
    }
}

// Alpha and colour across a horizontal stroke on a transparent picture, row by row from
// its centre line at y = 20.
TEST(GateGraphics, StrokeHaloLaysTheStrokeOverTwoDarkHalosAndKeepsItsPen) {
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QBrush brush(Qt::red);
    painter.setBrush(brush);
    QPainterPath line;
    line.moveTo(5, 20);
    line.lineTo(35, 20);
    stroke_halo(painter, line, BRACKET_W, GATE_WHITE);

    const QPen pen = painter.pen();
    EXPECT_EQ(pen.color(), GATE_WHITE);
    EXPECT_DOUBLE_EQ(pen.widthF(), BRACKET_W);
    EXPECT_EQ(pen.capStyle(), Qt::RoundCap);
    EXPECT_EQ(pen.joinStyle(), Qt::RoundJoin);
    EXPECT_EQ(painter.brush(), brush);
    painter.end();

    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // Rows 19 and 20 lie inside the 3-pixel stroke: near-white over the halos.
    EXPECT_TRUE(near_white(argb.pixelColor(20, 19)));
    EXPECT_TRUE(near_white(argb.pixelColor(20, 20)));
    // Row 22: outside the stroke, half in the crisp halo, wholly in the soft one.
    const QColor crisp = argb.pixelColor(20, 22);
    EXPECT_EQ(crisp.red(), 0);
    EXPECT_GT(crisp.alpha(), GATE_HALO_SOFT.alpha() + 10);
    EXPECT_LT(crisp.alpha(), GATE_HALO_CRISP.alpha() + GATE_HALO_SOFT.alpha());
    // Row 23: the soft halo alone (9 px wide, to 24.5).
    EXPECT_EQ(argb.pixelColor(20, 23), GATE_HALO_SOFT);
    EXPECT_EQ(argb.pixelColor(20, 25).alpha(), 0);
    EXPECT_EQ(argb.pixelColor(20, 14).alpha(), 0);
}

}  // namespace
}  // namespace overlays_tests
