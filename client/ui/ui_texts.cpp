// The three-language text table.
#include "client/ui/ui_texts.h"

#include "core/fatal.h"
#include "core/os_services.h"

namespace {

// clang-format off
constexpr ui_text_row rows[] = {
    {TEXT_CACHE_BLOCKED,
     "Le fichier cache est actuellement bloqu\xc3\xa9\nVeuillez attendre ou r\xc3\xa9"
     "essayer plus tard, Merci",
     "The cache file is temporarily blocked\nPlease wait or retry later, thank you",
     "Die Cache Datei ist momentan blockiert\nBitte warten Sie oder probieren Sie etwas "
     "sp\xc3\xa4ter nochmal, Danke"},
    {TEXT_DEFRAGMENTING,
     "Vous avez demand\xc3\xa9 une d\xc3\xa9"
     "fragmentation du cache\nVeuillez patienter 5-10 min\nKerova va d\xc3\xa9marrer "
     "quand c'est fini",
     "You asked for a cache defragmentation\nPlease wait 5-10 min\nKerova will start when it's done",
     "Sie haben um eine Defragmentierung des Caches gebeten\nBitte Warten Sie 5-10 min\nKerova wird "
     "starten wenn es fertig ist"},
    {TEXT_LOW_DISK,
     "Veuillez lib\xc3\xa9rer 15 GB d'espace sur votre disque dur !\nEn attendant, Kerova va "
     "fonctionner au ralenti.",
     "Please free up 15 GB space on your hard drive!\nIn the meantime, Kerova will be running at a "
     "low level.",
     "Bitte machen Sie 15 GB Speicherplatz auf Ihrer Festplatte frei!\nIn der Zwischenzeit wird "
     "Kerova auf niedrigerem Niveau arbeiten."},
    {TEXT_BAD_LINK,
     " Ce lien kerova:// est incorrect, veuillez le corriger.",
     " This kerova:// link is incorrect, please correct it.",
     " Dieser kerova:// Link ist nicht richtig, bitte korrigieren Sie ihn."},
    {TEXT_NO_SUCH_SERVER,
     " Ce serveur n'existe pas, veuillez choisir un autre.",
     " This server does not exist, please choose another one.",
     " Dieser Server existiert nicht, bitte w\xc3\xa4hlen Sie einen anderen."},
    {TEXT_SERVER_DEAD,
     " Ce serveur semble mort.",
     " This server seems to be dead.",
     " Dieser Server scheint tot zu sein."},
    {TEXT_TITLE_CONNECT, "Connexion", "Connect", "Verbindung"},
    {TEXT_CHAT_PRODUCT, "Riv Edevazuze Ridede vo Zida", "Ziz Aze Ruzazavir", "Riz idodi Duzirazed"},
    {TEXT_RECEIVED, "re\xc3\xa7u: %s", "received: %s", "erhalten: %s"},
    {TEXT_OBJECT_ERROR_AREA_FULL, "trop d'objets, l'ar\xc3\xa9" "a est pleine",
     "too many objects, area is full", "zu viele Objekte, Area ist voll"},
    {TEXT_OBJECT_ERROR_NOT_ALLOWED, "droits d'acc\xc3\xa8s insuffisants",
     "insufficient access rights", "unzureichende Zugriffsrechte"},
    {TEXT_OBJECT_ERROR_AREA_NOT_LOADED, "area pas encore charg\xc3\xa9" "e",
     "area not yet loaded", "noch nicht geladene Area"},
    {TEXT_OBJECT_ERROR_NOT_FOUND, "objet id non trouv\xc3\xa9" "e", "object id was not found",
     "Objekt-ID wurde nicht gefunden"},
    {TEXT_OBJECT_ERROR_DELETED, "objet a \xc3\xa9t\xc3\xa9 effac\xc3\xa9", "object was deleted",
     "Objekt wurde gel\xc3\xb6scht"},
    {TEXT_OBJECT_ERROR_BAD_MESH, "mauvais nr de mesh", "bad mesh nr", "schlechte Mesh Nr"},
    {TEXT_OBJECT_ERROR_MESH_LOCKED, "mesh bloqu\xc3\xa9", "mesh locked", "Mesh blockiert"},
    {TEXT_OBJECT_ERROR_TRIANGLES, "plus de 320.000 triangles !", "more than 320.000 triangles !",
     "mehr als 320.000 Dreiecke !"},
    {TEXT_OBJECT_ERROR_OTHER, "erreur", "error", "fehler"},
    // The first-start windows: installation (1), My Profile (3), message (19).
    {TEXT_INSTALL_TITLE, "Installation", "Installation", "Installation"},
    {TEXT_INSTALLING, "L'installation est en cours", "The installation is in progress",
     "Die Installation läuft"},
    {TEXT_KEY_MAKING, "Création de votre clé : essai %u, %u s",
     "Making your key: attempt %u, %u s", "Ihr Schlüssel wird erzeugt: Versuch %u, %u s"},
    {TEXT_KEY_WAITING_NAME, "Votre clé est prête ; en attente de votre nom",
     "Your key is ready; waiting for your name", "Ihr Schlüssel ist bereit; Ihr Name fehlt noch"},
    {TEXT_KEY_STORED, "Votre clé est enregistrée", "Your key is stored",
     "Ihr Schlüssel ist gespeichert"},
    {TEXT_KEY_FAILED, "Votre clé n'a pas pu être créée", "Your key could not be made",
     "Ihr Schlüssel konnte nicht erzeugt werden"},
    {TEXT_MY_PROFILE, "Mon profil", "My Profile", "Mein Profil"},
    {TEXT_PROFILE_NAME, "Nom", "Name", "Name"},
    {TEXT_PROFILE_NAME_ASK, "Choisissez votre nom d'utilisateur :", "Choose your user name:",
     "Wählen Sie Ihren Benutzernamen:"},
    {TEXT_PROFILE_NAME_REFUSED, "Refusé : des lettres, un espace, - ou ' entre les mots",
     "Refused: letters, one space, - or ' between words",
     "Abgelehnt: Buchstaben, ein Leerzeichen, - oder ' dazwischen"},
    {TEXT_PROFILE_TITLE, "Mon titre", "My Title", "Mein Titel"},
    {TEXT_PROFILE_ABOUT, "À propos de moi :", "About me :", "Über mich:"},
    {TEXT_PROFILE_LANGUAGE, "Langue", "Language", "Sprache"},
    {TEXT_PROFILE_ADULT, "J'ai plus de 21 ans (contenu pour adultes)",
     "I'm over 21 (adult content)", "Ich bin über 21 (Inhalte für Erwachsene)"},
    {TEXT_PROFILE_SAVED, "Profil enregistré", "Profile stored", "Profil gespeichert"},
    {TEXT_PROFILE_NOT_SAVED, "Le profil n'a pas pu être enregistré",
     "The profile could not be stored", "Das Profil konnte nicht gespeichert werden"},
    {TEXT_OK, "OK", "OK", "OK"},
    {TEXT_CANCEL, "Annuler", "Cancel", "Abbrechen"},
    // The Connect window (4) and the profile windows (130 .. 139).
    {TEXT_CONNECT_CHOOSE_ANOTHER,
     " Veuillez choisir un autre en cliquant sur le carr\xc3\xa9.",
     " Please choose another one by clicking on the square.",
     " Bitte w\xc3\xa4hlen Sie einen anderen, indem Sie auf das Quadrat klicken."},
    {TEXT_CONNECT_DELETE_HINT,
     " Vous pouvez cliquer sur Effacer si vous ne l'utilisez plus.",
     " You can click on Delete if you don't use it anymore.",
     " Sie k\xc3\xb6nnen auf L\xc3\xb6schen klicken wenn sie ihn nicht mehr benutzen."},
    {TEXT_CONNECT_TITLE, "Connexion", "Connect", "Verbinden"},
    {TEXT_CONNECT_LINK_LABEL, "Lien kerova:// :", "kerova:// link:", "kerova:// Link:"},
    {TEXT_CONNECT_KNOWN_LABEL, "Serveurs connus :", "Known servers:", "Bekannte Server:"},
    {TEXT_CONNECT_BUTTON, "&Connecter", "&Connect", "&Verbinden"},
    {TEXT_CONNECT_DELETE, "&Effacer", "&Delete", "&L\xc3\xb6schen"},
    {TEXT_SHOWN_PROFILE_TITLE, "Profil", "Profile", "Profil"},
    {TEXT_SHOWN_PROFILE_NAME, "Nom :", "Name:", "Name:"},
    {TEXT_SHOWN_PROFILE_PREVIOUS, "Ancien nom :", "Previous name:", "Fr\xc3\xbcherer Name:"},
    {TEXT_SHOWN_PROFILE_USER_TITLE, "Titre :", "Title:", "Titel:"},
    {TEXT_SHOWN_PROFILE_ABOUT, "\xc3\x80 propos de moi :", "About me:", "\xc3\x9c" "ber mich:"},
    {TEXT_SHOWN_PROFILE_EXPERIENCE, "Exp\xc3\xa9rience : %u", "Experience: %u", "Erfahrung: %u"},
    {TEXT_SHOWN_PROFILE_LANGUAGE, "Langue : %u", "Language: %u", "Sprache: %u"},
    {TEXT_SHOWN_PROFILE_COUNTRY, "Pays : %u", "Country: %u", "Land: %u"},
    {TEXT_SHOWN_PROFILE_OVER_21, "Plus de 21 ans", "Over 21", "\xc3\x9c" "ber 21"},
    {TEXT_SHOWN_PROFILE_UNDER_21, "Moins de 21 ans", "Under 21", "Unter 21"},
    {TEXT_SHOWN_PROFILE_AREAS, "Terrains que cet ordinateur peut encore louer : %d",
     "Areas this computer may still rent: %d", "Gebiete, die dieser Computer noch mieten darf: %d"},
    {TEXT_SHOWN_PROFILE_BANNED, "Banni encore %u jours", "Banned for %u more days",
     "Noch %u Tage gesperrt"},
    // The Conversation window and the avatar menu.
    {TEXT_CONVERSATION_TITLE, "Conversation", "Conversation", "Unterhaltung"},
    {TEXT_CONVERSATION_SAY, "Dire", "Say", "Sagen"},
    {TEXT_CONVERSATION_WHISPER, "Chuchoter", "Whisper", "Flüstern"},
    {TEXT_CONVERSATION_SHOUT, "Crier", "Shout", "Rufen"},
    {TEXT_CONVERSATION_WHISPERS, " (chuchote)", " (whispers)", " (flüstert)"},
    {TEXT_CONVERSATION_SHOUTS, " (crie)", " (shouts)", " (ruft)"},
    {TEXT_AVATAR_MENU_VIEW, "Regarder", "View", "Ansehen"},
    {TEXT_AVATAR_MENU_PROFILE, "Profil", "Profile", "Profil"},
    {TEXT_AVATAR_MENU_BLOCK, "Bloquer", "Block", "Blockieren"},
    {TEXT_AVATAR_MENU_UNBLOCK, "Débloquer", "Unblock", "Freigeben"},
    // The People window (5).
    {TEXT_PEOPLE_TITLE, "Personnes", "People", "Personen"},
    {TEXT_PEOPLE_UNNAMED, "(nom inconnu)", "(name unknown)", "(Name unbekannt)"},
    {TEXT_PEOPLE_DISTANCE, "%d m", "%d m", "%d m"},
    {TEXT_PEOPLE_WEBCAM, "[caméra]", "[webcam]", "[Webcam]"},
};
// clang-format on
static_assert(ui_text_rows_in_order(rows));

}  // namespace

std::span<const ui_text_row> ui_text_table() { return rows; }

const char* text_in_language(ui_text id) {
  if (id >= UI_TEXT_COUNT) fatal_check_failed("text_in_language: id");
  const ui_text_row& r = rows[id];
  switch (interface_language) {
    case 0:
      return r.french;
    case 2:
      return r.german;
    default:
      return r.english;
  }
}

std::u16string text16_in_language(ui_text id) { return utf16_of_utf8(text_in_language(id)); }

std::u16string utf16_of_utf8(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0xFFFD;
    size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size() && (s[i + 1] & 0xC0) == 0x80) {
      cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
      n = 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size() && (s[i + 1] & 0xC0) == 0x80 &&
               (s[i + 2] & 0xC0) == 0x80) {
      cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      n = 3;
    }
    out.push_back(char16_t(cp));
    i += n;
  }
  return out;
}
