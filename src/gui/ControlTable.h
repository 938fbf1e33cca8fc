#pragma once

#include <QRect>

#include <array>
#include <string_view>

namespace tav {

// What kind of widget a control of the main window is.
enum class ControlKind {
    Frame,
    ProjectBox,
    TerminalBox,
    Picture,
    ClickablePicture,
    Label,
    Button,
    Progress,
    Report
};

// A control of the main window as tests and assistive software find it: its object name, the
// object name of its parent, its place in twips (15 to a pixel at 96 dots per inch), its picture,
// its tool tip and its text.
struct ControlSpec {
    std::string_view name;
    std::string_view parent;
    ControlKind kind;
    QRect twips;
    std::string_view picture = {}; // a resource path
    std::string_view toolTip = {};
    std::string_view text = {};
};

// Every control, in the order the window makes them: a later one is drawn above an earlier one
// (the transfer buttons above their pictures), and the Tab order follows it.
inline constexpr std::array kMainWindowControls{
    ControlSpec{"FramePC", "MainWindow", ControlKind::Frame, {120, 600, 6135, 1695}, {}, {}, "PC"},
    ControlSpec{"List_ProgHMI", "FramePC", ControlKind::ProjectBox, {600, 1080, 4935, 315}},
    ControlSpec{"DeleteProg",
                "FramePC",
                ControlKind::ClickablePicture,
                {120, 1080, 345, 345},
                ":/icons/remove.svg",
                "Remove project from the list"},
    ControlSpec{
        "BtOpen", "FramePC", ControlKind::ClickablePicture, {5520, 960, 480, 480}, ":/icons/open.svg"},
    ControlSpec{"Image4", "FramePC", ControlKind::Picture, {2400, 120, 1170, 885}, ":/pictures/pc.svg"},
    ControlSpec{"FrameZR", "MainWindow", ControlKind::Frame, {120, 3960, 6015, 1215}, {}, {}, "ZR"},
    ControlSpec{"List_Hmi", "FrameZR", ControlKind::TerminalBox, {2400, 480, 2175, 315}},
    ControlSpec{"Image1", "FrameZR", ControlKind::Picture, {480, 240, 975, 795}, ":/pictures/terminal.svg"},
    ControlSpec{"PingOk",
                "FrameZR",
                ControlKind::Picture,
                {4680, 480, 315, 270},
                ":/icons/ping_ok.svg",
                "Ping succeed"},
    ControlSpec{"DeleteHmi",
                "FrameZR",
                ControlKind::ClickablePicture,
                {1920, 525, 195, 195},
                ":/icons/remove.svg",
                "Remove IP from the list"},
    ControlSpec{"PlusHmi",
                "FrameZR",
                ControlKind::ClickablePicture,
                {2160, 520, 195, 195},
                ":/icons/add.svg",
                "Add IP to the list"},
    ControlSpec{"PingNG",
                "FrameZR",
                ControlKind::ClickablePicture,
                {4680, 440, 330, 345},
                ":/icons/ping_failed.svg",
                "Ping failed. Shoot again !"},
    ControlSpec{"Label(2)", "FrameZR", ControlKind::Label, {3240, 240, 255, 255}, {}, {}, "IP"},
    ControlSpec{"ImgDload",
                "MainWindow",
                ControlKind::ClickablePicture,
                {1440, 2640, 1410, 1110},
                ":/icons/download.svg"},
    ControlSpec{"ImgUload",
                "MainWindow",
                ControlKind::ClickablePicture,
                {3120, 2640, 1410, 1110},
                ":/icons/upload.svg"},
    ControlSpec{
        "BtHmi_Download", "MainWindow", ControlKind::Button, {1680, 2520, 855, 375}, {}, {}, "Download"},
    ControlSpec{"BtHmi_Upload", "MainWindow", ControlKind::Button, {3360, 3480, 975, 375}, {}, {}, "Upload"},
    ControlSpec{"Progress", "MainWindow", ControlKind::Progress, {2040, 5280, 2775, 255}},
    ControlSpec{"Report", "MainWindow", ControlKind::Report, {120, 5520, 6015, 1215}},
    ControlSpec{"Label(0)",
                "MainWindow",
                ControlKind::Label,
                {1200, 120, 4335, 375},
                {},
                {},
                "FTP tool to upload/download ZR project"},
    ControlSpec{"LabInternet", "MainWindow", ControlKind::Label, {120, 6840, 2535, 195}},
    ControlSpec{
        "Image2", "MainWindow", ControlKind::Picture, {3840, 6840, 2190, 240}, ":/pictures/banner.svg"},
};

} // namespace tav
