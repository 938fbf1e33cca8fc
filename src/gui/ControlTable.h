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
struct ControlEntry {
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
    ControlEntry{"FramePC", "MainWindow", ControlKind::Frame, {120, 600, 6135, 1695}, {}, {}, "PC"},
    ControlEntry{"List_ProgHMI", "FramePC", ControlKind::ProjectBox, {600, 1080, 4935, 315}},
    ControlEntry{"DeleteProg",
                 "FramePC",
                 ControlKind::ClickablePicture,
                 {120, 1080, 345, 345},
                 ":/icons/remove.svg",
                 "Remove project from the list"},
    ControlEntry{
        "BtOpen", "FramePC", ControlKind::ClickablePicture, {5520, 960, 480, 480}, ":/icons/open.svg"},
    ControlEntry{"Image4", "FramePC", ControlKind::Picture, {2400, 120, 1170, 885}, ":/pictures/pc.svg"},
    ControlEntry{"FrameZR", "MainWindow", ControlKind::Frame, {120, 3960, 6015, 1215}, {}, {}, "ZR"},
    ControlEntry{"List_Hmi", "FrameZR", ControlKind::TerminalBox, {2400, 480, 2175, 315}},
    ControlEntry{"Image1", "FrameZR", ControlKind::Picture, {480, 240, 975, 795}, ":/pictures/terminal.svg"},
    ControlEntry{"PingOk",
                 "FrameZR",
                 ControlKind::Picture,
                 {4680, 480, 315, 270},
                 ":/icons/ping_ok.svg",
                 "Ping succeed"},
    ControlEntry{"DeleteHmi",
                 "FrameZR",
                 ControlKind::ClickablePicture,
                 {1920, 525, 195, 195},
                 ":/icons/remove.svg",
                 "Remove IP from the list"},
    ControlEntry{"PlusHmi",
                 "FrameZR",
                 ControlKind::ClickablePicture,
                 {2160, 520, 195, 195},
                 ":/icons/add.svg",
                 "Add IP to the list"},
    ControlEntry{"PingNG",
                 "FrameZR",
                 ControlKind::ClickablePicture,
                 {4680, 440, 330, 345},
                 ":/icons/ping_failed.svg",
                 "Ping failed. Shoot again !"},
    ControlEntry{"Label(2)", "FrameZR", ControlKind::Label, {3240, 240, 255, 255}, {}, {}, "IP"},
    ControlEntry{"ImgDload",
                 "MainWindow",
                 ControlKind::ClickablePicture,
                 {1440, 2640, 1410, 1110},
                 ":/icons/download.svg"},
    ControlEntry{"ImgUload",
                 "MainWindow",
                 ControlKind::ClickablePicture,
                 {3120, 2640, 1410, 1110},
                 ":/icons/upload.svg"},
    ControlEntry{
        "BtHmi_Download", "MainWindow", ControlKind::Button, {1680, 2520, 855, 375}, {}, {}, "Download"},
    ControlEntry{"BtHmi_Upload", "MainWindow", ControlKind::Button, {3360, 3480, 975, 375}, {}, {}, "Upload"},
    ControlEntry{"Progress", "MainWindow", ControlKind::Progress, {2040, 5280, 2775, 255}},
    ControlEntry{"Report", "MainWindow", ControlKind::Report, {120, 5520, 6015, 1215}},
    ControlEntry{"Label(0)",
                 "MainWindow",
                 ControlKind::Label,
                 {1200, 120, 4335, 375},
                 {},
                 {},
                 "FTP tool to upload/download ZR project"},
    ControlEntry{"LabInternet", "MainWindow", ControlKind::Label, {120, 6840, 2535, 195}},
    ControlEntry{
        "Image2", "MainWindow", ControlKind::Picture, {3840, 6840, 2190, 240}, ":/pictures/banner.svg"},
};

} // namespace tav
