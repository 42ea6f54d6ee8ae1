// The Qt face through the C interface, in a host that makes its own QApplication first (as a Qt
// host does): the module's windows open in that application and are driven from here.
#include <gtest/gtest.h>
#include <kolva/kolva.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "procedure/gui/modal.h"

namespace {

namespace fs = std::filesystem;
using kolva::procedure::testing::whenModal;

// The suite shares one demo database made by the real program, while each test opens and closes
// its own use of it. Tests that change a loan do so in the record buffer.
class ApiQtTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        work_ = (fs::temp_directory_path() / ("kolva-api-qt-" + std::to_string(::getpid())));
        fs::create_directories(work_);
        demo_ = (work_ / "demo.sqlite").string();
        const std::string cmd =
            std::string(KOLVA_BINARY) + " init --demo --db " + demo_ + " > /dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(work_); }

    void SetUp() override {
        ASSERT_EQ(kolva_set_ui(KOLVA_UI_QT, 0), KOLVA_OK) << kolva_last_error();
    }
    // Leaves no database open for the next test, which the test without a database relies on.
    void TearDown() override { kolva_close(); }

    static void openWithDemoLoan() {
        ASSERT_EQ(kolva_open(demo_.c_str()), KOLVA_OK) << kolva_last_error();
        unsigned char* msp = kolva_record("MSP", nullptr);
        // The record is cleared first, so that only the two key fields written below are set when
        // the read looks up the loan.
        std::memset(msp, 0, KOLVA_MSP_SIZE);
        std::strcpy(reinterpret_cast<char*>(msp) + KOLVA_MSP_EMPLEADO, "52345678");
        std::strcpy(reinterpret_cast<char*>(msp) + KOLVA_MSP_N_PRESTAMO, "V-22-014");
        ASSERT_EQ(kolva_record_read("MSP"), KOLVA_OK) << kolva_last_error();
    }

    static fs::path work_;
    static std::string demo_;
};

fs::path ApiQtTest::work_;
std::string ApiQtTest::demo_;

TEST_F(ApiQtTest, MissingMasterDataShowsItsMessageBoxInTheHostsApplication) {
    openWithDemoLoan();
    // Changed after the read and only in memory, so the run meets a loan class without master data
    // while the file stays intact.
    kolva_record("MSP", nullptr)[KOLVA_MSP_CLASE_PRE] = 'Z';
    QString text;
    // Has to be arranged before KOLVA(), because the call does not return until its box has been
    // closed.
    whenModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        box->accept();
    });
    KOLVA();
    EXPECT_EQ(text, "Clase de Prestamo no encontrado");
    EXPECT_EQ(kolva_global_response(), 2);
    EXPECT_EQ(kolva_last_outcome(), KOLVA_RUN_EARLY_EXIT);
}

TEST_F(ApiQtTest, ThePrintSetupIsTheHostsAndThePreviewIsAWindow) {
    openWithDemoLoan();
    // The host answers the print setup in advance through the globals, so the first dialog to
    // appear should be the preview itself.
    ASSERT_EQ(kolva_global_set_text("TAV:DESTINO", "Disco"), KOLVA_OK);
    ASSERT_EQ(kolva_global_set_text("TAV:TMPFILE", "qt-face.pdf"), KOLVA_OK);
    std::vector<std::string> shown;
    whenModal<QDialog>([&](QDialog* dialog) {
        shown.push_back(dialog->metaObject()->className());
        dialog->reject();  // the preview closed: nothing printed
    });
    KOLVA();
    EXPECT_EQ(shown, std::vector<std::string>{"kolva::procedure::PreviewWindow"})
        << "no output-device dialog of the module's own";
    EXPECT_EQ(kolva_global_response(), 1);
    EXPECT_EQ(kolva_last_outcome(), KOLVA_RUN_COMPLETED);
    // The destination is a file, so its absence shows that closing the preview printed nothing,
    // although the run counts as completed.
    EXPECT_FALSE(fs::exists("qt-face.pdf"));
}

TEST_F(ApiQtTest, NoDatabaseIsAnErrorBox) {
    QString text;
    whenModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        box->accept();
    });
    KOLVA();
    EXPECT_EQ(text, "no database is open on this thread");
    EXPECT_EQ(kolva_last_outcome(), KOLVA_RUN_FAILED);
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, which picks its platform when it is constructed. A
    // platform already chosen in the environment is kept, so the windows can be watched.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);  // the host's own, made before any KOLVA
    return RUN_ALL_TESTS();
}
