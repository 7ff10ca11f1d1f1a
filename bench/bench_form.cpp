// The form's build: ShowSection of a Profile's WLANSettings (the largest section), offscreen.
#include "app/document.h"
#include "app/startup.h"
#include "store/cipher.h"
#include "ui/input_view.h"
#include "ui/main_frame.h"
#include "ui/qt_interaction.h"
#include "ui/ui_context.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

int main(int argc, char** argv) {
    // Must be set before QApplication is built, because the platform plugin is picked then; the
    // offscreen plugin lets the benchmark run with no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array. The
    // document works on a copy of the shipped VornCfg.xml in this new folder.
    char tmpl[] = "/tmp/vornbd-bench-form-XXXXXX";
    std::filesystem::path dir = ::mkdtemp(tmpl);
    std::filesystem::copy_file(std::filesystem::path(VORNBD_SOURCE_DIR) / "data" / "VornCfg.xml",
                               dir / "VornCfg.xml");
    setDebugLogStream(nullptr);
    QtUserInteraction interaction;
    setUserInteraction(&interaction);
    // Being static, the record outlives the scope that destroys the document and the frame.
    static ConfigurationRecord record;
    {
        CMyVornBDDoc doc(dir, &record);
        ui::g_doc = &doc;
        CMainFrame frame;
        const char* args[] = {"bench"};
        if (runStartupCommandLine(doc, 1, args) != 0) {
            return 1;
        }
        frame.resize(1000, 700);
        frame.show();
        QCoreApplication::processEvents();
        std::vector<double> ms;
        // 41 is odd, so after sorting ms[41 / 2] = ms[20] is the exact middle run.
        for (int i = 0; i < 41; ++i) {
            QElapsedTimer t;
            t.start();
            frame.inputView()->ShowSection(6, "WLANSettings"); // Profile1's WLANSettings
            QCoreApplication::processEvents();                 // layout and paint
            ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        }
        std::sort(ms.begin(), ms.end());
        std::printf("ShowSection(WLANSettings), 41 runs: median %.2f ms, min %.2f ms, max %.2f ms "
                    "(target: under 16 ms)\n",
                    ms[ms.size() / 2], ms.front(), ms.back());
        // Cleared while the document still exists, so the global never points at a destroyed
        // document once the scope closes.
        ui::g_doc = nullptr;
    }
    setUserInteraction(nullptr);
    std::filesystem::remove_all(dir);
    return 0;
}
