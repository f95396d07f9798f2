#include "core/settings.h"
#include "support/appfixture.h"
#include "ui/optionsfrm.h"

#include <QLabel>
#include <QLineEdit>

#include <optional>

namespace tunalo::test {
namespace {

struct NumberCase {
    const char* stored;
    std::optional<std::int16_t> read;
};

void PrintTo(const NumberCase& row, std::ostream* out)
{
    *out << '"' << row.stored << '"';
}

class NumberReading : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberReading, TakesTheLeadingNumberRoundedHalfToEven)
{
    EXPECT_EQ(settings::readNumber(QString::fromUtf8(GetParam().stored)), GetParam().read)
        << GetParam().stored;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NumberReading,
    ::testing::Values(NumberCase{" 1", 1}, NumberCase{" 0", 0}, NumberCase{"-1", -1}, NumberCase{"0.5", 0},
                      NumberCase{"1.5", 2}, NumberCase{"2.5", 2}, NumberCase{"-2.5", -2},
                      NumberCase{"3.7xyz", 4}, NumberCase{"yes", 0}, NumberCase{"", 0},
                      NumberCase{"  \t 7 apples", 7}, NumberCase{"1 2", 12}, NumberCase{"+3", 3},
                      NumberCase{"1e2", 100}, NumberCase{"1e", 1}, NumberCase{"32767", 32767},
                      NumberCase{"-32768", -32768}, NumberCase{"32768", std::nullopt},
                      NumberCase{"-32769", std::nullopt}, NumberCase{"99999999999999999999", std::nullopt},
                      NumberCase{"1e400", std::nullopt}, NumberCase{"1e-400", 0}, NumberCase{"٣", 0}));

TEST(NumberWriting, PutsOneBlankBeforeNumbersThatAreNotNegative)
{
    EXPECT_EQ(settings::numberText(1), QStringLiteral(" 1"));
    EXPECT_EQ(settings::numberText(0), QStringLiteral(" 0"));
    EXPECT_EQ(settings::numberText(-1), QStringLiteral("-1"));
    EXPECT_EQ(settings::numberText(32767), QStringLiteral(" 32767"));
}

TEST(PlaceReading, TakesTwoWholeNumbersJoinedByACommaAndNothingElse)
{
    EXPECT_EQ(settings::placeText(QPoint(300, -20)), QStringLiteral("300,-20"));
    EXPECT_EQ(settings::readPlace(QStringLiteral("300,-20")), QPoint(300, -20));
    EXPECT_EQ(settings::readPlace(QStringLiteral(" 12 , 7 ")), QPoint(12, 7));
    for (const char* none : {"", "300", "300,200,5", "a,b", "1.5,2", ",2"})
        EXPECT_EQ(settings::readPlace(QString::fromLatin1(none)), std::nullopt) << none;
}

using LoadSettings = AppTest;

TEST_F(LoadSettings, AnEmptyStoreGivesTheDefaultsAndStoresTheDefaultWordList)
{
    app->loadsettings(true);
    const AppState& state = app->state();
    EXPECT_EQ(state.autoPublish, 1);
    EXPECT_EQ(state.autoDelete, 1);
    EXPECT_EQ(state.autoAlert, 1);
    EXPECT_EQ(state.screenWords, 1);
    EXPECT_EQ(state.selectedPlayer, 1);
    EXPECT_EQ(app->form<optionsfrm>().Text1->text(), QStringLiteral("untitled,unknown,track,"));
    // Filling the word list counts as a change and is saved; the options are not written by a load.
    EXPECT_EQ(fakes.settings->value(settings::kScreenWordList), QStringLiteral("untitled,unknown,track,"));
    EXPECT_FALSE(fakes.settings->has(settings::kAutoPublish));
}

TEST_F(LoadSettings, ReadsStoredValuesEveryTimeWithoutCaching)
{
    fakes.settings->set(settings::kAutoPublish, QStringLiteral(" 0"));
    fakes.settings->set(settings::kAutoAlert, QStringLiteral("off"));
    fakes.settings->set(settings::kScreenWords, QStringLiteral("5"));
    const int reads = fakes.settings->reads;
    app->loadsettings(false);
    EXPECT_EQ(fakes.settings->reads, reads + 1) << "one read of the store gives every value";
    EXPECT_EQ(app->state().autoPublish, 0);
    EXPECT_EQ(app->state().autoAlert, 0);
    EXPECT_EQ(app->state().screenWords, 5);

    fakes.settings->set(settings::kAutoPublish, QStringLiteral(" 1"));
    app->loadsettings(false);
    EXPECT_EQ(app->state().autoPublish, 1);
}

TEST_F(LoadSettings, LeavesTheSelectedPlayerAloneAfterStartUp)
{
    fakes.settings->set(settings::kLastPlayer, QStringLiteral(" 3"));
    app->state().selectedPlayer = 2;
    app->loadsettings(false);
    EXPECT_EQ(app->state().selectedPlayer, 2);
    app->loadsettings(true);
    EXPECT_EQ(app->state().selectedPlayer, 3);
}

TEST_F(LoadSettings, AnEmptyStoredWordListStaysEmpty)
{
    fakes.settings->set(settings::kScreenWordList, QString());
    app->loadsettings(false);
    EXPECT_EQ(app->form<optionsfrm>().Text1->text(), QString());
    EXPECT_EQ(fakes.settings->value(settings::kScreenWordList), QString());
}

struct OutOfRangeCase {
    const char* key;
    const char* stored;
};

void PrintTo(const OutOfRangeCase& row, std::ostream* out)
{
    *out << row.key << "=\"" << row.stored << '"';
}

class OutOfRange : public AppTest, public ::testing::WithParamInterface<OutOfRangeCase> {};

// A number the program could never have written reads as that key's default.
TEST_P(OutOfRange, ReadsAsTheDefault)
{
    fakes.settings->set(QString::fromUtf8(GetParam().key), QString::fromUtf8(GetParam().stored));
    app->loadsettings(true);
    const AppState& state = app->state();
    EXPECT_EQ(state.selectedPlayer, 1);
    EXPECT_EQ(state.autoPublish, 1);
    EXPECT_EQ(state.autoDelete, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, OutOfRange,
                         ::testing::Values(OutOfRangeCase{"lastsmp", " 5"}, OutOfRangeCase{"lastsmp", "-1"},
                                           OutOfRangeCase{"lastsmp", "70000"},
                                           OutOfRangeCase{"autopublish", "40000"},
                                           OutOfRangeCase{"autodelete", "-1e9"}));

} // namespace
} // namespace tunalo::test

namespace tunalo::test {
namespace {

TEST(ServiceAddressReading, TakesSchemeHostAndPortAndNothingElse)
{
    struct Row {
        const char* text;
        const char* base; // empty: refused
    };
    const Row rows[] = {
        {"http://127.0.0.1:8631", "http://127.0.0.1:8631"},
        {"  https://tunalo.example.org/ ", "https://tunalo.example.org"},
        {"https://tunalo.example.org:8443", "https://tunalo.example.org:8443"},
        {"http://[::1]:8631", "http://[::1]:8631"},
        {"HTTP://Tunalo.Example.org", "http://tunalo.example.org"},
        {"tunalo.example.org", ""},
        {"ftp://tunalo.example.org", ""},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"http://", ""},
        {"http://tunalo.example.org/fb", ""},
        {"http://tunalo.example.org/?s=x", ""},
        {"http://me:secret@tunalo.example.org", ""},
        {"http://tunalo.example.org:99999", ""},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const settings::ServiceAddress address = settings::serviceAddress(QString::fromUtf8(row.text));
        EXPECT_EQ(address.base, QString::fromUtf8(row.base));
        EXPECT_EQ(address.why.isEmpty(), !address.base.isEmpty());
    }
}

using ServiceAddress = AppTest;

TEST_F(ServiceAddress, TheOptionsTakeAnAddressForTheNextStartAndTheNextPostAndRefuseOneThatIsNot)
{
    startUp();
    optionsfrm& options = app->form<optionsfrm>();
    EXPECT_EQ(options.Text2->text(), QStringLiteral("http://127.0.0.1:8631"));
    FakeBrowser& home = *fakes.browsers->made.front();

    options.Text2->setText(QStringLiteral("tunalo.example.org"));
    options.Text2_Change();
    EXPECT_FALSE(fakes.settings->has(settings::kServiceUrl));
    EXPECT_EQ(options.Label2->text(),
              QStringLiteral("The address was not saved: an address starts with http:// or https://."));
    EXPECT_EQ(app->serviceBase(), QStringLiteral("http://127.0.0.1:8631"));

    options.Text2->setText(QStringLiteral("https://tunalo.example.org/"));
    options.Text2_Change();
    EXPECT_EQ(fakes.settings->value(settings::kServiceUrl), QStringLiteral("https://tunalo.example.org"));
    EXPECT_TRUE(options.Label2->text().startsWith(QStringLiteral("\"Tunalo FB App\" Connects")));
    EXPECT_EQ(app->serviceBase(), QStringLiteral("https://tunalo.example.org"));
    EXPECT_EQ(home.navigations.last(), QStringLiteral("https://tunalo.example.org/fb/tnlouserhome.php"));
    EXPECT_EQ(app->state().loginState, LoginState::NoneYet) << "the log-in is the old service's";
    app->state().currentSong = QStringLiteral("Artist - Song");
    app->cycle().postsong();
    EXPECT_TRUE(fakes.browsers->made.at(1)->navigations.last().startsWith(
        QStringLiteral("https://tunalo.example.org/fb/update.php?s=Artist")));

    // The next start takes it from the settings.
    mainmodule next(fakes.platform);
    fakes.lock->free = true;
    ASSERT_TRUE(next.startup());
    EXPECT_EQ(next.serviceBase(), QStringLiteral("https://tunalo.example.org"));
}

TEST_F(ServiceAddress, TheEnvironmentsAddressWinsAndCannotBeChangedInTheOptions)
{
    fakes.settings->set(settings::kServiceUrl, QStringLiteral("https://stored.example.org"));
    qputenv("TUNALO_SERVICE_URL", "http://127.0.0.1:9999/");
    mainmodule withEnvironment(fakes.platform);
    qunsetenv("TUNALO_SERVICE_URL");
    ASSERT_TRUE(withEnvironment.startup());
    EXPECT_EQ(withEnvironment.serviceBase(), QStringLiteral("http://127.0.0.1:9999"));
    EXPECT_FALSE(withEnvironment.form<optionsfrm>().Text2->isEnabled());

    fakes.settings->set(settings::kServiceUrl, QStringLiteral("not an address"));
    ASSERT_TRUE(app->startup());
    EXPECT_EQ(app->serviceBase(), QStringLiteral("http://127.0.0.1:8631"));
}

} // namespace
} // namespace tunalo::test
