// The pages of the site part by part. Each builder runs inside the
// caller's database transaction and only fills the page; the router sends
// the page after the transaction has ended, so that a slow reader never
// holds the database lock.
#pragma once

#include <cstdint>
#include <string>

#include "web/http.h"

void web_get_router(uint32_t handler, connection_context& c, std::string_view path,
                    http_request& request);
void web_post_router(uint32_t handler, connection_context& c, std::string_view path,
                     http_request& request);

// "/domain" followed by 1 to 8 digits: the domain id and the rest of the
// path (at most 255 characters); 0 otherwise.
uint32_t parse_domain_path(std::string_view path, std::string& rest);
// The domain has a row, is not hidden, and its group level admits the visitor.
bool domain_is_visible(uint32_t handler, uint32_t domain);
// The 98-byte page that sends the browser home.
std::string home_redirect_page();

void build_portal_page(uint32_t handler, std::string& page);
void build_minichat_page(bool has_cabin, uint32_t domain, uint32_t handler, std::string& page);
void build_domain_page(uint32_t domain, uint32_t handler, std::string& page);
void build_statistics_page(uint32_t handler, std::string& page);
// No transaction: the login page reads only the visitor record.
void build_login_page(uint32_t handler, std::string& page);
// "/login1.html": the guest's chosen name and gender, in its own transaction.
void set_guest_name(uint32_t handler, const http_request& request);

// The script of the minichat page.
extern const char minichat_script[];
