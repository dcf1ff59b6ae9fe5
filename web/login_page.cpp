// The login page: a one-time code for a linked visitor, else the forms that
// choose a guest name or redeem a code; and the guest-name update.
#include <cstdio>
#include <cstring>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/time.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "tables/groupuser2_table.h"
#include "tables/schema_server.h"
#include "web/pages.h"
#include "web/parameters.h"
#include "web/reply.h"
#include "web/visitor.h"
#include "web/web_text.h"

void build_login_page(uint32_t handler, std::string& page) {
  const web_visitor& v = visitor_of(handler);
  const uint32_t l = v.language;
  begin_page(page);
  if (v.logged_in) {
    char code[6];
    if (issue_login_code(code, v.signature)) {
      page += "<div class=scode>";
      append_text(localized(l,
                            " Votre code secret (valable 3 minutes) pour vous logger via Android est : ",
                            " Your secret code (which will expire in 3 minutes) to login via Android is : ",
                            " Ihr Geheimcode (der in 3 Minuten ablaufen wird) f\xfcr die Anmeldung \xfc"
                            "ber Android lautet : "),
                  page);
      page += "<h2>";
      page.append(code, 6);
      page += "</h2><a class=cancel_button href='javascript:history.go(-1);'> Ok </a><br></div>";
    }
  } else {
    page +=
        "<br><script>function sendRequest1(){  var formData = new FormData();  "
        "formData.set('userid', document.getElementById('id_userid').value);  "
        "formData.set('gender', document.getElementById('id_gender').value);  var monInit = "
        "{method: 'POST', body: formData};  var url = new Request(location.origin + "
        "'/login1.html', monInit);  fetch(url).then(function(response) { if (response.ok) { "
        "document.location.href = document.referrer; } });}</script><form action='/login1.html' "
        "method='post' class='login-form' autocomplete=off>";
    append_text(localized(l, " Je veux m'appeler", " I want to be called", " mein neuer Name ist"), page);
    page += ": <input type='text' placeholder='Dupont'  id='id_userid' maxlength=14 size=14><br><br>";
    append_text(localized(l, " Je suis", " I am", " ich bin"), page);
    page += " : <select name='gender' id='id_gender'> <option value='h'";
    if (v.gender == 0) page += " selected";
    page += ">";
    append_text(localized(l, "un homme", "a male", "ein Mann"), page);
    page += "</option> <option value='f'";
    if (v.gender == 1) page += " selected";
    page += ">";
    append_text(localized(l, "une femme", "a female", "eine Frau"), page);
    page += "</option> </select> <br><br> <a class=submit_button href=# onclick='sendRequest1();'>";
    append_text(localized(l, "Confirmer", "Confirm", "Best\xe4tigen"), page);
    page += "</a>&nbsp;&nbsp;&nbsp;<a class=cancel_button href='javascript:history.go(-1);'>";
    append_text(localized(l, "Annuler", "Cancel", "Abbrechen"), page);
    page += "</a></form> <br><br>";
    page +=
        "<br><script>function sendRequest2(){  var formData = new FormData();  "
        "formData.set('code', document.getElementById('id_code').value);  var monInit = {method: "
        "'POST', body: formData};  var url = new Request(location.origin + '/login2.html', "
        "monInit);  fetch(url).then(function(response) { if (response.ok) { "
        "document.location.href = document.referrer; } });}</script><form action='/login2.html' "
        "method='post' class='login-form' autocomplete='off'>";
    append_text(localized(l, "Je m'identifie \xe0 l'aide d'un code \xe0 usage unique",
                          "I identify myself with a single-use code",
                          "Ich identifiziere mich mit einem einmalig verwendbaren Code"),
                page);
    page +=
        ": <input type='text' placeholder='AX3TY5'  id='id_code' minlength=6 maxlength=6 "
        "size=6><br><br> <a class=submit_button href=# onclick='sendRequest2();'>";
    append_text(localized(l, "Confirmer", "Confirm", "Best\xe4tigen"), page);
    page += "</a>&nbsp;&nbsp;&nbsp;<a class=cancel_button href='javascript:history.go(-1);'>";
    append_text(localized(l, "Annuler", "Cancel", "Abbrechen"), page);
    page += "</a></form> <br><br>";
  }
  end_page(handler, page);
}

void set_guest_name(uint32_t handler, const http_request& request) {
  namespace g2 = groupuser2_table;
  namespace row = web_user_row;
  const web_visitor& v = visitor_of(handler);
  // A visitor shown the site without a row (the store of guests was full)
  // has nothing to name.
  if (v.group_user == 0) return;
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "set_guest_name()");
  int t = server_tables[server_row::GROUPUSER2];
  uint8_t r[g2::row_size] = {};
  g2::set_user(r, v.group_user);
  if (!db_found(db_retrieve(t, r, db_equal, "user"), "set_guest_name() : db_retrieve(GROUPUSER2)"))
    fatal_check_failed("set_guest_name() : the visitor's GROUPUSER2 row is missing");
  if (r[row::logged_in] == 0) {
    char userid[33];
    get_post_parameter(request, "userid", userid, sizeof userid, "");
    char16_t typed[64];
    size_t n = utf8_to_utf16(userid, typed, 64);
    const char16_t* word = v.language == 0 ? u"Invit\u00e9" : v.language == 1 ? u"Guest" : u"Gast";
    std::u16string name = std::u16string(word) + u"_" + std::u16string(typed, n);
    // Longer names are cut to the 34 characters of the row.
    store_wide_text(r + row::display_name, 34, name);
    char gender[2];
    get_post_parameter(request, "gender", gender, sizeof gender, "");
    r[row::gender] = gender[0] == 'f' ? 1 : 0;
    r[row::has_avatar] = 1;
    // A named guest is kept as long as any row: 30 days from now.
    date_time_record later{};
    get_utc_date_time(later);
    add_days_to_date(later, 30);
    char expire[16];
    std::snprintf(expire, sizeof expire, "%04d%02d%02d", later.year, later.month, later.day);
    std::memcpy(r + g2::expire.offset, expire, 8);
    adjust_web_user_references(r, 0);
  }
  db_expect(db_update(t, r, "user"), "set_guest_name() : db_update(GROUPUSER2)");
  transaction.commit_or_stop("set_guest_name()");
}
