#pragma once

// The window system the program's windows go through: which Qt platform plugin shows them.
class WindowSystem {
public:
    // Decides the Qt platform of this process; call it before the QGuiApplication is made. Wherever
    // there is an X server (DISPLAY set) the windows go through it ("xcb"), on a Wayland desktop too,
    // where that server is Xwayland: there a question can be shown without taking the keyboard from
    // the editor, and the editors' windows can be seen, which a native Wayland client is not allowed to
    // do. A platform the user chose (a non-empty QT_QPA_PLATFORM) is kept; without an X server Qt picks
    // as it does for any program. The choice is made by setting QT_QPA_PLATFORM for Qt to read when
    // the application object is made; restoreSessionPlatform() takes it back afterwards.
    //
    // The program makes its choice here, and tests that show the program's windows make theirs here
    // too: they show them where the program does, whatever platform plugins the machine has (Qt's own
    // pick in a Wayland session is "wayland" wherever its Wayland plugin is installed).
    static void chooseQtPlatform();
    // Once the application object is made: QT_QPA_PLATFORM is again what the session had, so that the
    // programs this one starts (the user's editors, the browser) run on the platform the user's
    // session gives them, not on the one chosen for this program's windows.
    static void restoreSessionPlatform();
};
