// What a notice looks like on the wire, and what may carry it: the exact JSON keys, hostile
// server text made harmless in every shape, e-mail headers that no server text reaches, and
// the URL checks.
#include "NoticePayload.h"

#include "Errors.h"
#include "NoticeUrl.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

// A head blocker whose server-supplied texts try everything: markup, a Slack mention, a
// Markdown link, bidi overrides, control characters, a line break with a header after it, and
// a byte that is no UTF-8.
TNotice Hostile() {
    TNotice n;
    n.Event = "blocking";
    n.Server = "PROD-SQL01";
    n.HeadSpid = 51;
    n.Login = "sales\u202Eevil\u202C<b>x</b>";
    n.Host = "WS-17\x01\x7F";
    n.Program = "App\r\nBcc: victim@example.com\r\n<!channel> [click](http://evil.example)";
    n.Statement = std::string("update Orders set a = 1 -- \"quoted\" \\ \xFF\t\n  where id = 7");
    n.Blocked = 4;
    n.LongestWaitMs = 26'417;
    n.SummedWaitMs = 40'200;
    n.TimeMs = 1'796'980'502'000; // 2026-12-11T09:15:02Z
    return n;
}

QJsonObject Parsed(const std::string& json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return doc.object();
}

TEST(NoticePayload, PlainJsonHasExactlyTheKeysAndCleanValues) {
    const std::string json = NoticeJson(Hostile());
    const QJsonObject o = Parsed(json);
    QStringList keys = o.keys();
    keys.sort();
    EXPECT_EQ(keys.join(","), "blocked,event,head_spid,host,login,longest_wait_s,program,server,"
                              "statement,summed_wait_s,time");
    EXPECT_EQ(o["event"].toString(), "blocking");
    EXPECT_EQ(o["head_spid"].toInt(), 51);
    EXPECT_EQ(o["blocked"].toInt(), 4);
    EXPECT_DOUBLE_EQ(o["longest_wait_s"].toDouble(), 26.417);
    EXPECT_DOUBLE_EQ(o["summed_wait_s"].toDouble(), 40.2);
    EXPECT_EQ(o["time"].toString(), "2026-12-11T09:15:02Z");
    // Bidi overrides and control characters are gone; line breaks became blanks.
    EXPECT_EQ(o["login"].toString(), QString::fromUtf8("sales\uFFFDevil\uFFFD<b>x</b>"));
    EXPECT_EQ(o["host"].toString(), QString::fromUtf8("WS-17\uFFFD\uFFFD"));
    EXPECT_FALSE(o["program"].toString().contains('\n'));
    EXPECT_EQ(o["statement"].toString(),
              QString::fromUtf8("update Orders set a = 1 -- \"quoted\" \\ \uFFFD where id = 7"));
    // On the wire, markup is escaped and no raw control or bidi character travels.
    EXPECT_EQ(json.find('<'), std::string::npos);
    EXPECT_EQ(json.find("\xE2\x80\xAE"), std::string::npos);
    for (unsigned char c : json)
        EXPECT_GE(c, 0x20);
}

TEST(NoticePayload, DeadlocksAddTheVictimAndTheSurvivors) {
    TNotice n;
    n.Event = "deadlock";
    n.Server = "PROD-SQL01";
    n.VictimSpid = 57;
    n.Survivors = {59, 61};
    n.Program = "HR Portal";
    const QJsonObject o = Parsed(NoticeJson(n));
    EXPECT_EQ(o["victim_spid"].toInt(), 57);
    EXPECT_EQ(o["survivors"].toArray(), QJsonArray({59, 61}));
    EXPECT_TRUE(o["head_spid"].isNull());
    EXPECT_EQ(o.keys().size(), 13);
}

TEST(NoticePayload, SlackAndTeamsShapesCarryTheFactsAsText) {
    const QJsonObject slack = Parsed(NoticeSlack(Hostile()));
    const QString text = slack["text"].toString();
    EXPECT_TRUE(text.startsWith("*Blocking on PROD-SQL01: head blocker SPID 51*"))
        << text.toStdString();
    // Slack's own markup cannot be formed from server text: no mention, no link.
    EXPECT_FALSE(text.contains("<!channel>"));
    EXPECT_TRUE(text.contains("&lt;!channel&gt;"));

    const QJsonObject teams = Parsed(NoticeTeams(Hostile()));
    EXPECT_EQ(teams["type"].toString(), "message");
    const QJsonObject card = teams["attachments"].toArray()[0].toObject()["content"].toObject();
    EXPECT_EQ(card["type"].toString(), "AdaptiveCard");
    const QJsonArray facts = card["body"].toArray()[1].toObject()["facts"].toArray();
    QString program;
    for (const QJsonValue& f : facts)
        if (f.toObject()["title"].toString() == "Program")
            program = f.toObject()["value"].toString();
    EXPECT_TRUE(program.contains("\\[click\\]\\(http://evil.example\\)")) << program.toStdString();
}

TEST(NoticePayload, MailHeadersTakeNoServerText) {
    const std::string mail = NoticeMail(Hostile(), "tallyvane@example.com",
                                        "dba@example.com, oncall@example.com", 1'796'980'502'000);
    const std::size_t end = mail.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    const std::string headers = mail.substr(0, end + 2);
    EXPECT_EQ(headers.find("Bcc"), std::string::npos);
    EXPECT_EQ(headers.find("App"), std::string::npos);
    EXPECT_NE(headers.find("To: <dba@example.com>, <oncall@example.com>\r\n"), std::string::npos);
    EXPECT_NE(headers.find("Subject: Tallyvane: Blocking on =?UTF-8?B?"), std::string::npos);
    EXPECT_NE(headers.find("Date: Fri, 11 Dec 2026 09:15:02 +0000\r\n"), std::string::npos);
    // Every header line ends in CRLF and no bare CR or LF hides in between.
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (headers[i] == '\n' || headers[i] == '\r') {
            EXPECT_TRUE(headers.compare(i - (headers[i] == '\n'), 2, "\r\n") == 0) << i;
        }
    }
    // The body holds the texts, base64 in lines of at most 76.
    const QByteArray body = QByteArray::fromBase64(QByteArray::fromStdString(mail.substr(end + 4)));
    EXPECT_TRUE(body.contains("Program: App Bcc: victim@example.com"));
    EXPECT_TRUE(body.contains("Head blocker: SPID 51"));
}

TEST(NoticeUrl, OnlyFourSchemesAndNoControlCharacters) {
    struct TRow {
        const char* Url;
        TNoticeChannel Channel;
        const char* ErrorPart; // "" when accepted
    };
    const TRow rows[] = {
        {"https://hooks.example.com/services/T0/B0/abc", TNoticeChannel::Webhook, ""},
        {"HTTP://127.0.0.1:8080/hook", TNoticeChannel::Webhook, ""},
        {"smtp://mail.example.com:587", TNoticeChannel::Mail, ""},
        {"smtps://mail.example.com", TNoticeChannel::Mail, ""},
        {"https://x.example.com/a\r\nHost: evil", TNoticeChannel::Webhook, "line break"},
        {"https://x.example.com/a\nb", TNoticeChannel::Webhook, "line break"},
        {"https://x.example.com/\ta", TNoticeChannel::Webhook, "control character"},
        {"file:///etc/passwd", TNoticeChannel::Webhook, "http:// or https://"},
        {"gopher://127.0.0.1:70/_x", TNoticeChannel::Webhook, "http:// or https://"},
        {"ftp://x.example.com/", TNoticeChannel::Webhook, "http:// or https://"},
        {"smtp://mail.example.com", TNoticeChannel::Webhook, "http:// or https://"},
        {"https://mail.example.com", TNoticeChannel::Mail, "smtp:// or smtps://"},
        {"hooks.example.com/x", TNoticeChannel::Webhook, "http:// or https://"},
        {"https:///nohost", TNoticeChannel::Webhook, "no host"},
        {"https://x.example.com/a b", TNoticeChannel::Webhook, "blank"},
    };
    for (const TRow& row : rows) {
        const std::string error = CheckNoticeUrl(row.Url, row.Channel);
        if (*row.ErrorPart == 0) {
            EXPECT_EQ(error, "") << row.Url;
        } else {
            EXPECT_NE(error.find(row.ErrorPart), std::string::npos) << row.Url << ": " << error;
        }
    }
    EXPECT_NE(CheckNoticeUrl(std::string(3000, 'a'), TNoticeChannel::Webhook).find("2048"),
              std::string::npos);
}

TEST(NoticeUrl, RedactionAndWarnings) {
    EXPECT_EQ(RedactedUrl("https://user:secret@hooks.example.com:8443/services/T0/B0/XyZ?sig=1"),
              "https://hooks.example.com:8443/…");
    EXPECT_EQ(RedactedUrl("smtp://mail.example.com:587"), "smtp://mail.example.com:587");
    EXPECT_NE(WebhookUrlWarning("http://hooks.example.com/services/T000/B000/XXXXXXXXXXXXXXXXXXXX"),
              "");
    EXPECT_NE(WebhookUrlWarning("http://hooks.example.com/hook?token=abc"), "");
    EXPECT_NE(WebhookUrlWarning("http://user:pw@hooks.example.com/hook"), "");
    EXPECT_EQ(WebhookUrlWarning("http://127.0.0.1:8080/hook"), "");
    EXPECT_EQ(WebhookUrlWarning("https://hooks.example.com/services/T000/B000/XXXXXXXXXXXXXXXX"),
              "");
    EXPECT_NE(MailUrlWarning("smtp://mail.example.com:587", "pw"), "");
    EXPECT_EQ(MailUrlWarning("smtp://mail.example.com:587", ""), "");
    EXPECT_EQ(MailUrlWarning("smtps://mail.example.com", "pw"), "");
}

TEST(NoticeUrl, MailAddresses) {
    EXPECT_EQ(CheckMailAddresses("a@x.example; b@y.example c@z.example", "To").size(), 3u);
    EXPECT_THROW(CheckMailAddresses("a@x.example\r\nRCPT TO:<evil@x>", "To"), Exception);
    EXPECT_THROW(CheckMailAddresses("<a@x.example>", "To"), Exception);
    EXPECT_THROW(CheckMailAddresses("nobody", "To"), Exception);
    EXPECT_THROW(CheckMailAddresses(" , ", "To"), Exception);
}

} // namespace
