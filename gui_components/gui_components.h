// The chief panels and controls of the interface under one roof, for the main window:
// ImageViewer, VelmoraControls, HistogramCanvas, OutputHistogramCanvas, MetadataPanel,
// InfoPanel, LensCalibrationPanel, ResettableSlider and TitleBar, all reachable as
// velmora::gui names. It holds nothing of its own; the modules of this folder include
// one another directly, never through this header.
#pragma once

#include "gui_components/image_viewer.h"
#include "gui_components/velmora_controls.h"
#include "gui_components/histograms.h"
#include "gui_components/metadata_panel.h"
#include "gui_components/info_panel.h"
#include "gui_components/lens_calibration_panel.h"
#include "gui_components/resettable_slider.h"
#include "gui_components/title_bar.h"

namespace velmora::gui {

using viewer::ImageViewer;

}  // namespace velmora::gui
