#pragma once
// The e-mail settings outside their dialog: first-use defaults and the
// values that another desktop's mail service would decide.

// First-use defaults: once per user (Email/DefaultsSet), stores the mail
// host and account of the desktop's Internet preferences in
// Email/MailSMTPHost and Email/ReplyToEmail. Linux desktops keep no such
// preferences, so both are stored empty.
void EmailSettingsSetDefaults();

// "Use account from your email client" (Email/UseMAPI) names another
// desktop's mail service; here it always reads as off, so the From field
// shows the reply-to address.
bool LEmailUseMAPI();
