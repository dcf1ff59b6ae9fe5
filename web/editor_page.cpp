// The message editor: a rich-text area with its tool bar, the colour
// palette and image windows it opens, and the form that posts the text.
#include <cstdio>

#include "web/forum.h"
#include "web/forum_access.h"
#include "web/reply.h"
#include "web/visitor.h"
#include "web/web_text.h"

namespace {

const char* const font_names[17] = {
    "Arial",          "Arial Black",     "Comic Sans MS",        "Courier New",
    "Franklin Gothic Medium", "Georgia", "Impact",               "Kartika",
    "Lucida Console", "Microsoft Sans Serif", "Palatino Linotype", "Sylfaen",
    "Tahoma",         "Times New Roman", "Trebuchet MS",         "Verdana",
    "Vrinda"};

void append_editor_scripts(std::string& page, uint32_t language) {
  page += "function exec2 (s,v){  document.execCommand(s, false, v);  oDiv.focus();}";
  page += "function exec (s){  exec2(s, null);}";
  page += "function SetFColor(color){  exec2('ForeColor', '#' + color);}";
  page +=
      "function SetBColor(color){  oCol.value = '#'+color;  oDiv.style.cssText = "
      "'background-color:#' + color;  oDiv.focus();}";
  page += "function hex2(n){  return (n >> 4).toString(16) + (n & 15).toString(16);}";
  // The palette: 16 x 16 colours from the formula, then a row of greys.
  page +=
      "function display_palette(action){ var w = window.open('', '', "
      "'left=120,top=120,width=256,height=320'); var str = '<!DOCTYPE html><head><STYLE> "
      "body{margin:0; background:grey;} </STYLE>'; str += '<script>function act(col){ opener.' + "
      "action + '(col); window.close(); }</scr' + 'ipt></head><body>'; str += '<center><table "
      "border=0 cellspacing=0 cellpadding=0>'; for (var t = 0; t < 272; t++) { var x = t % 16; "
      "var y = Math.floor(t / 16); var r, g, b; if (t < 256) { var k = 23 * Math.max(0, 8 - "
      "Math.floor(Math.sqrt((x - 6) * (x - 6) + (y - 12) * (y - 12)))); r = Math.min(255, 17 * x "
      "+ k); g = Math.min(255, 17 * (15 - y) + k); b = Math.min(255, Math.max(0, 17 * (y - x)) + "
      "k); } else { r = g = b = 16 * x + (x >= 8 ? 15 : 0); } var col = hex2(r) + hex2(g) + "
      "hex2(b); if (x == 0) str += '<tr>'; str += '<td bgcolor=#' + col + '><a "
      "href=\\'javascript:act(\"' + col + '\");\\'>' + '<img width=14 height=14 border=0>' + "
      "'</a>'; } str += '</table></center></body></html>'; w.document.write(str); "
      "w.document.close(); w.focus();}";
  page +=
      "function SelectFontName(){  var idx = "
      "document.getElementById('oFontName').selectedIndex;  var value = "
      "document.getElementById('oFontName').options[idx].value;  exec2('FontName', value);}";
  page +=
      "function SelectFontSize(){  var idx = "
      "document.getElementById('oFontSize').selectedIndex;  var value = "
      "document.getElementById('oFontSize').options[idx].value;  exec2('FontSize', value);}";
  // The image window: a form that posts the file to uploadpicture.html.
  page +=
      "function load_image(side){ var w = window.open('', '', "
      "'left=50,top=120,width=800,height=100'); var str = '<!DOCTYPE html><html><head><meta "
      "charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<link rel=stylesheet type=\"text/css\" href=\"/kerova3.css\"><script>function "
      "prepare_file(fn) { if (fn.value == \\'\\') { alert(\\'";
  std::string alert;
  append_local(alert, language, "Veuillez sélectionner un fichier image",
               "Please select an image file", "Bitte wählen Sie eine Bilddatei");
  for (char c : alert) {
    if (c == '\'' || c == '\\') page += '\\';
    page += c;
  }
  page +=
      "\\'); return false; } return true; }</scr' + 'ipt></head><body class=uploadpicture>'; str "
      "+= '<form name=loadpic Method=POST Enctype=\\'Multipart/Form-data\\' "
      "Action=uploadpicture.html ' + 'onsubmit=\\'return prepare_file(fn);\\'>'; str += '";
  append_local(page, language, "Chargement Image", "Loading Image", "Bild laden");
  page +=
      " : <input id=fn Name=thefile MaxLength=200 Size=60 Type=File></input> &nbsp; '; str += "
      "'<a class=submit_button href=\\'javascript:onclick=document.loadpic.submit();\\'>";
  append_local(page, language, "Envoyer", "Send", "Senden");
  page +=
      "</a><br><br>'; if (side == 0)   str += ''; str += '<input type=hidden name=side value=' + "
      "side + '>'; str += '</form></body></html>'; w.document.write(str); w.document.close(); "
      "w.focus();}";
  page +=
      "function createFragment(htmlStr) { var frag = document.createDocumentFragment(),  temp = "
      "document.createElement('div'); temp.innerHTML = htmlStr; while(temp.firstChild)  { "
      "frag.appendChild(temp.firstChild); } return frag; }  function addLink()  { var linkURL = "
      "prompt('";
  append_local(page, language, "Entrez un lien", "Enter a link", "Link eingeben");
  page +=
      "', 'http://'); if (linkURL == null || linkURL == '') return; oDiv.focus(); var sel = "
      "window.getSelection(); if (sel != null && sel.rangeCount > 0) { var rng = "
      "sel.getRangeAt(0); var txt = rng.toString(); if (txt == '') txt = linkURL; var a = "
      "document.createElement('a'); a.href = linkURL; a.target = '_blank'; a.textContent = txt; "
      "rng.deleteContents(); rng.insertNode(a); } }";
}

}  // namespace

void show_editor_page(uint32_t handler, uint32_t domain, uint32_t p, uint32_t d,
                      std::string& page) {
  page.clear();
  uint8_t topic[topic_table::row_size];
  if (domain == 0 || p == 0 || !read_topic(domain, p, topic) ||
      !forum_access_allows(handler, domain, int8_t(topic[topic_row::view_level])) ||
      !forum_access_allows(handler, domain, int8_t(topic[topic_row::post_level])))
    return;
  uint8_t disc[discussion_table::row_size];
  if (d != 0 && !read_discussion(domain, d, disc)) return;
  const uint32_t language = visitor_of(handler).language;
  auto text = [&](const char* fr, const char* en, const char* de) {
    append_local(page, language, fr, en, de);
  };
  begin_page(page);
  append_top_bar(page, handler, domain, localized(language, "Messages", "Messages", "Nachrichten"),
                 "messages.html", localized(language, "Groupes", "Groups", "Gruppen"), "/");
  open_columns(page, handler, domain, false, false);
  page += "<script>";
  append_editor_scripts(page, language);
  page +=
      "function prepare_submit(hText,hSubject,hCol) {  hText.value = oDiv.innerHTML;  hCol.value "
      "= oCol.value; ";
  if (d == 0) {
    page += " hSubject.value = oSubject.value;  if (hSubject.value == '')  {    alert ('";
    text("Veuillez introduire un sujet", "Please enter a subject", "Bitte geben Sie einen Titel ein");
    page += "');   oSubject.focus();   return false;  } ";
  }
  page += " return true;  } </script>";
  page += "</head> <body class=msg onload=oDiv.focus();> <font class=title><a href=messages.html>";
  text("Panneaux des messages", "Message Panels", "Nachrichten Panels");
  page += "</a> : <a href=messages.html?a=1&p=" + std::to_string(p) + "&d=0&s=-1>";
  append_stored_wide_text(page, topic + topic_row::name, topic_row::name_units);
  page += "</a> : ";
  if (d == 0)
    text("Nouvelle discussion", "New Discussion", "Neue Diskussion");
  else
    text("Nouveau Message", "New Message", "Neue Nachricht");
  page += "</font> <br><br> <font class=note>";
  text("Sujet", "Subject", "Titel");
  page += ": </font>";
  if (d == 0)
    page += "<INPUT class=subject id=oSubject type=text maxlength=80> ";
  else
    append_stored_wide_text(page, disc + discussion_row::subject, discussion_row::subject_units);
  page += "<br><br> ";
  page += "<table class=editor> <tr><td> <div class=newmsg-buttons> <BUTTON title='";
  text("Gras", "Bold", "Fett");
  page += "' onclick=exec('Bold');>";
  text("G", "B", "F");
  page += "</BUTTON> <BUTTON title='";
  text("Italique", "Italic", "Kursiv");
  page += "' onclick=exec('Italic');><I>";
  text("I", "I", "K");
  page += "</I></BUTTON> <BUTTON title='";
  text("Souligné", "Underlined", "Unterstrichen");
  page += "' onclick=exec('Underline');><U>";
  text("S", "U", "U");
  page += "</U></BUTTON>";
  page += "<select id='oFontName' onchange='SelectFontName();'>";
  for (const char* name : font_names)
    page += std::string("<option value='") + name + "'>" + name + "</option>";
  page += "</select>";
  page += "<select id='oFontSize' onchange='SelectFontSize();'>";
  for (int size = 1; size <= 7; size++) {
    char option[64];
    std::snprintf(option, sizeof option, "<option value='%d'%s>%d</option>", size,
                  size == 3 ? " selected" : "", size);
    page += option;
  }
  page += "</select>&nbsp;";
  page += "<BUTTON title='";
  text("Couleur d'écriture", "Text color", "Schriftfarbe");
  page += "' onclick=display_palette('SetFColor');><FONT color=blue>";
  text("Couleur", "Color", "Farbe");
  page += "</FONT></BUTTON> <BUTTON title='";
  text("Couleur de fond", "Background Color", "Hintergrundfarbe");
  page += "' onclick=display_palette('SetBColor');><FONT color=green>";
  text("Coul.Fond", "Bck Col.", "H.Farbe");
  page += "</FONT></BUTTON>";
  page += "<BUTTON TITLE='";
  text("gauche", "left", "links");
  page += "' onclick=exec('JustifyLeft');>&lt;-</BUTTON><BUTTON TITLE='";
  text("centré", "center", "Zentrieren");
  page += "' onclick=exec('JustifyCenter');>---</BUTTON><BUTTON TITLE='";
  text("droite", "right", "rechts");
  page += "' onclick=exec('JustifyRight');>-&gt;</BUTTON>&nbsp;";
  page += "<BUTTON TITLE='";
  text("Insérer une Image", "Insert Image", "Bild einfügen");
  page += "' onclick=load_image(0);><FONT color=blue>";
  text("Image", "Image", "Bild");
  page += "</FONT></BUTTON><BUTTON TITLE='";
  text("Insérer une Image arrière-plan", "Insert background Image", "Hintergrundbild einfügen");
  page += "' onclick=load_image(1);><FONT color=green>";
  text("Img.Fond", "Bck Img", "H.Bild");
  page += "</FONT></BUTTON><BUTTON TITLE='";
  text("Emoticônes", "Icons", "Ikone");
  page +=
      "' onclick=\"w=window.open('/emoticons.html','','width=378,height=646');w.focus();\"> "
      "<FONT color=brown>";
  text("Icônes", "Icons", "Ikone");
  page += "</FONT></BUTTON><BUTTON TITLE='";
  text("Insérer un Lien", "Insert a link", "Link einfügen");
  page += "' onclick=addLink();>";
  text("Lien", "Link", "Link");
  page += "</BUTTON><BUTTON TITLE='";
  text("Ligne Horizontale", "Horizontal Line", "Horizontale Linie");
  page += "' onclick=exec('InsertHorizontalRule');>---</BUTTON></div>";
  page += "<tr><td><div id=oDiv class=newmsg-text CONTENTEDITABLE></div></table>";
  page += "<input id=oCol type=hidden value='#ffffff'>";
  page += "<form name=newmsgform Method=POST Enctype='Multipart/Form-data' Action=newmessage.html?p=" +
          std::to_string(p) + "&d=" + std::to_string(d) +
          " onsubmit='return prepare_submit(hText,hSubject,hCol)'>";
  page +=
      "<INPUT type=hidden id=hText name=text></INPUT><INPUT type=hidden id=hSubject "
      "name=subject></INPUT><INPUT type=hidden id=hCol name=bkcol></INPUT>";
  page += "<br><div class=buttonpair> <a class=submit_button href=# "
          "onclick=if(newmsgform.onsubmit())newmsgform.submit();>";
  text("Publier", "Publish", "Veröffentlichen");
  page += "</a> &nbsp;&nbsp;&nbsp;&nbsp;&nbsp; <a class=cancel_button href=javascript:history.go(-1);>";
  text("Annuler", "Cancel", "Abbrechen");
  page += "</a> </div> </form>";
  close_columns(page);
  end_page(handler, page);
}
