/*
 * Plays the web side of signing in: a security check that asks for missing phone digits, the
 * redirects that end the dialogue, and a captcha picture. RouteSignIn registers the handlers on
 * server_, and each one records the request before it answers, so a test can see which pages were
 * visited. RequireSecurityCheck sets the digits to expect; posting them to /login.php uses them up
 * and redirects to an address that carries the token.
 */
#include "service_double.h"

#include <httplib.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>

namespace torva::test
{

namespace
{

constexpr char kHtml[] = "text/html; charset=utf-8";

// A captcha as the service sends it: a small picture with some characters on it.
std::string CaptchaPicture()
{
    QImage image(130, 50, QImage::Format_RGB32);
    image.fill(QColor(0xF0, 0xF0, 0xE0));
    {
        // The inner block ends the painter before the image is saved, as painting must be finished
        // by then.
        QPainter painter(&image);
        painter.setPen(QColor(0x40, 0x40, 0x80));
        QFont font = painter.font();
        font.setPixelSize(28);
        painter.setFont(font);
        painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("x7kq"));
    }
    QByteArray png;
    QBuffer buffer(&png);
    // The buffer writes straight into png, which therefore has to outlive it.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Copies by length, so zero bytes inside the picture survive.
    return png.toStdString();
}

} // namespace

void ServiceDouble::RequireSecurityCheck(const std::string &digits)
{
    std::lock_guard lock(mutex_);
    // Must not be empty for the check to be passable, because /login.php refuses every code while
    // no digits are set.
    checkDigits_ = digits;
}

// The warning goes into the page as HTML, unescaped, so callers can use tags such as <b>. An empty
// one selects the default text.
std::string ServiceDouble::SecurityCheckPage(const std::string &warning) const
{
    std::string page = "<!DOCTYPE html>\n<html><head><meta http-equiv=\"content-type\" "
                       "content=\"text/html; charset=utf-8\" /><title>Security check</title>"
                       "</head><body><div class=\"layout\">\n";
    page += "<div class=\"service_msg service_msg_warning\">" +
            (warning.empty() ? std::string("You are signing in from an <b>unusual</b> place.")
                             : warning) +
            "</div>\n";
    // The field must keep the name "code", which the /login.php handler reads, and the form's
    // address must keep leading there.
    page += "<div class=\"fi_row\">Please confirm that the number is yours.</div>\n"
            "<div class=\"fi_row\">Type the <b>missing</b> digits of your phone number.</div>\n"
            "<form method=\"post\" action=\"/login.php?act=security_check&amp;to=&amp;"
            "api_hash=4f2b1c\">\n<span class=\"field_prefix\">+7 912</span> <input type=\"text\" "
            "name=\"code\" style=\"width: 71px;\"> <span class=\"field_prefix\">&nbsp;42 </span>\n"
            "<input type=\"submit\" value=\"Confirm\"></form>\n"
            "<div class=\"near_btn\"><a class=\"al_back\" href=\"/login?act=do_logout&amp;"
            "hash=a1b2\">Log out</a></div>\n</div></body></html>\n";
    return page;
}

void ServiceDouble::RouteSignIn()
{
    // The handlers hold this, so the double has to live as long as the server may call them.
    server_->Get("/login", [this](const httplib::Request &req, httplib::Response &res) {
        // "act" takes the place of the method name, so page visits are recorded in the same form
        // as API calls. Without it the name is empty and the check page is shown.
        ServiceCall call{"page", req.get_param_value("act"), {}};
        for (const auto &[key, value] : req.params)
            call.Params.emplace_back(key, value);
        Record(call);
        if (call.Method == "away") {
            // A page that sends the dialogue off the service.
            res.status = 302;
            res.set_header("Location", "https://collector.example.org/steal?from=check");
            return;
        }
        if (call.Method == "do_logout") {
            // Leaving the check ends the dialogue without a token.
            res.status = 302;
            res.set_header("Location", "https://oauth.vk.com/blank.html#error=access_denied&"
                                       "error_description=User%20denied%20your%20request");
            return;
        }
        std::lock_guard lock(mutex_);
        res.set_content(SecurityCheckPage({}), kHtml);
    });
    server_->Post("/login.php", [this](const httplib::Request &req, httplib::Response &res) {
        ServiceCall call{"page", req.get_param_value("act"), {}};
        // httplib puts the fields of a posted form and those of the query into the same params, so
        // both "act" and "code" arrive here.
        for (const auto &[key, value] : req.params)
            call.Params.emplace_back(key, value);
        Record(call);
        std::lock_guard lock(mutex_);
        // The empty test keeps an empty code from passing when no check is set.
        if (checkDigits_.empty() || call.Param("code") != checkDigits_) {
            res.set_content(SecurityCheckPage("The digits are <b>wrong</b>."), kHtml);
            return;
        }
        // The digits work once: posting them again brings back the page with the warning.
        checkDigits_.clear();
        res.status = 302;
        // The token stands after the #, a part that browsers don't send to the server, so the
        // client has to read it from the address itself.
        res.set_header("Location", "https://oauth.vk.com/blank.html#access_token=" + token_ +
                                       "&expires_in=0&user_id=" + std::to_string(self_.Id));
    });
    // Where the "away" redirect points; the record shows whether a client really followed it.
    server_->Get("/steal", [this](const httplib::Request &, httplib::Response &res) {
        Record({"page", "steal", {}});
        res.set_content("<html>collected</html>", kHtml);
    });
    server_->Get("/blank.html", [this](const httplib::Request &, httplib::Response &res) {
        Record({"page", "blank", {}});
        res.set_content("", kHtml);
    });
    server_->Get("/captcha.php", [this](const httplib::Request &req, httplib::Response &res) {
        // The sid is recorded for the test but doesn't affect the picture, which has the same
        // characters each time.
        Record({"picture", "captcha.php", {{"sid", req.get_param_value("sid")}}});
        res.set_content(CaptchaPicture(), "image/png");
    });
}

} // namespace torva::test
