<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="APPMENU_LOGIN">
        <source>Log In</source>
        <translation>Log In</translation>
    </message>
    <message id="APPMENU_CHECK_ALARM">
        <source>Check for Alarms Now</source>
        <translation>Check for Alarms Now</translation>
    </message>
    <message id="APPMENU_TASKS">
        <source>Tasks…</source>
        <translation>Tasks…</translation>
    </message>
    <message id="APPMENU_PREF">
        <source>Preferences…</source>
        <translation>Preferences…</translation>
    </message>
    <message id="APPMENU_ABOUT">
        <source>About Velmora Web Extensions</source>
        <translation>About Velmora Web Extensions</translation>
    </message>
    <message id="APPMENU_QUIT">
        <source>Quit</source>
        <translation>Quit</translation>
    </message>
    <message id="MISSING_CONFIG_ALERT_MESSAGE">
        <source>No CRM site is configured yet. Open your CRM in the browser and start a document or an address import from there, or open the site configuration file you were given, to add your site.</source>
        <translation>No CRM site is configured yet. Open your CRM in the browser and start a document or an address import from there, or open the site configuration file you were given, to add your site.</translation>
    </message>
    <message id="CONFIG_FILE_SET_ASIDE">
        <source>Your list of CRM sites could not be read: the configuration file is damaged. It was kept as
%1
The program starts without sites. The calendar entries and contacts copied from your sites are kept. Add your sites again (open your CRM in the browser, or open the site configuration file you were given); the kept file may help your administrator restore them.</source>
        <translation>Your list of CRM sites could not be read: the configuration file is damaged. It was kept as
%1
The program starts without sites. The calendar entries and contacts copied from your sites are kept. Add your sites again (open your CRM in the browser, or open the site configuration file you were given); the kept file may help your administrator restore them.</translation>
    </message>
    <message id="CONFIG_FILE_UNREADABLE">
        <source>Your list of CRM sites could not be read: the configuration file
%1
is damaged and could not be moved aside, so the next change of your sites will replace it. Copy it elsewhere now if you want to keep it. The calendar entries and contacts copied from your sites are kept.</source>
        <translation>Your list of CRM sites could not be read: the configuration file
%1
is damaged and could not be moved aside, so the next change of your sites will replace it. Copy it elsewhere now if you want to keep it. The calendar entries and contacts copied from your sites are kept.</translation>
    </message>
    <message id="NO_SITES_DEFINED_MESSAGE_TEXT">
        <source>No CRM site is configured. Open your CRM in the browser, or open the site configuration file you were given, to add a site.</source>
        <translation>No CRM site is configured. Open your CRM in the browser, or open the site configuration file you were given, to add a site.</translation>
    </message>
    <message id="CONFIG_IMPORT_FAILED">
        <source>The site configuration could not be imported. The file must be a JSON file with the web address of your CRM site under "WebsiteUrl".</source>
        <translation>The site configuration could not be imported. The file must be a JSON file with the web address of your CRM site under "WebsiteUrl".</translation>
    </message>
    <message id="CONFIG_IMPORT_TENANT_DELETED">
        <source>The site %1 was not added: the CRM service reports that this CRM no longer exists.</source>
        <translation>The site %1 was not added: the CRM service reports that this CRM no longer exists.</translation>
    </message>
    <message id="TENANT_DELAY_MESSAGE">
        <source>Your CRM %1 is not available right now (its service asks to wait until %2). Please try to log in again later.</source>
        <translation>Your CRM %1 is not available right now (its service asks to wait until %2). Please try to log in again later.</translation>
    </message>
    <message id="SIGN_IN_PENDING_MESSAGE">
        <source>You were asked a few minutes ago to sign in to %1 in your browser. Finish that sign-in, or choose Log In in the menu to start it again.</source>
        <translation>You were asked a few minutes ago to sign in to %1 in your browser. Finish that sign-in, or choose Log In in the menu to start it again.</translation>
    </message>
    <message id="CONFIG_SUCCESSFULLY_IMPORTED">
        <source>The site configuration was imported.
Company: %1
Site: %2</source>
        <translation>The site configuration was imported.
Company: %1
Site: %2</translation>
    </message>
    <message id="LOGIN_FAILED_MESSAGE_TEXT">
        <source>Login failed. Please check your user name and password.</source>
        <translation>Login failed. Please check your user name and password.</translation>
    </message>
    <message id="NO_INTERNET_ACCESS_ERROR">
        <source>There is no connection to the internet. Please try again when you are online.</source>
        <translation>There is no connection to the internet. Please try again when you are online.</translation>
    </message>
    <message id="NO_ADDRESS_SELECTION_NAME_ERROR">
        <source>Please enter the name of an existing CRM selection.</source>
        <translation>Please enter the name of an existing CRM selection.</translation>
    </message>
    <message id="IMPORT_APPOINTMENTS_COMPLETE_MSG">
        <source>%1 appointments were copied into your calendar.</source>
        <translation>%1 appointments were copied into your calendar.</translation>
    </message>
    <message id="IMPORT_CONTACTS_COMPLETE_MSG">
        <source>%1 contacts were copied into your address book.</source>
        <translation>%1 contacts were copied into your address book.</translation>
    </message>
    <message id="NO_SYSTEM_TRAY_NOTICE">
        <source>Velmora Web Extensions is running, but this desktop shows no system tray, so its owl icon cannot appear. Start Velmora Web Extensions again to open its menu. If a system tray is added later, restart the program to show the icon there.</source>
        <translation>Velmora Web Extensions is running, but this desktop shows no system tray, so its owl icon cannot appear. Start Velmora Web Extensions again to open its menu. If a system tray is added later, restart the program to show the icon there.</translation>
    </message>
    <message id="Velmora Vez Edova">
        <source>Velmora Vez Edova</source>
        <translation>Velmora Vez Edova</translation>
    </message>
    <message id="Create, open, and work with CRM-linked documents directly from Velmora.">
        <source>Create, open, and work with CRM-linked documents directly from Velmora.</source>
        <translation>Create, open, and work with CRM-linked documents directly from Velmora.</translation>
    </message>
    <message id="Version %1 (%2)">
        <source>Version %1 (%2)</source>
        <translation>Version %1 (%2)</translation>
    </message>
    <message id="LOGIN_PANEL_TITLE">
        <source>Log In to Velmora</source>
        <translation>Log In to Velmora</translation>
    </message>
    <message id="LOGIN_PANEL_PROMPT">
        <source>Enter your CRM user name and password.</source>
        <translation>Enter your CRM user name and password.</translation>
    </message>
    <message id="SSO_LOGIN_PANEL_TITLE">
        <source>Windows Sign-In</source>
        <translation>Windows Sign-In</translation>
    </message>
    <message id="SSO_LOGIN_PANEL_PROMPT">
        <source>The CRM server asks for your Windows domain user name and password.</source>
        <translation>The CRM server asks for your Windows domain user name and password.</translation>
    </message>
    <message id="LOGIN_PANEL_SITE">
        <source>Site:</source>
        <translation>Site:</translation>
    </message>
    <message id="LOGIN_PANEL_USERNAME">
        <source>User name:</source>
        <translation>User name:</translation>
    </message>
    <message id="LOGIN_PANEL_PASSWORD">
        <source>Password:</source>
        <translation>Password:</translation>
    </message>
    <message id="LOGIN_PANEL_REMEMBER_PASSWORD">
        <source>Remember password</source>
        <translation>Remember password</translation>
    </message>
    <message id="LOGIN_PANEL_LOGIN">
        <source>Log In</source>
        <translation>Log In</translation>
    </message>
    <message id="LOGIN_PANEL_CANCEL">
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="ALARMTASK_ALARM">
        <source>Alarm</source>
        <translation>Alarm</translation>
    </message>
    <message id="CHECKIN_FAILED">
        <source>The document could not be checked in. It stays checked out to you on the CRM server; try again, or check it in from the CRM.</source>
        <translation>The document could not be checked in. It stays checked out to you on the CRM server; try again, or check it in from the CRM.</translation>
    </message>
    <message id="DOCUMENTTASK_DOWNLOADING">
        <source>Downloading</source>
        <translation>Downloading</translation>
    </message>
    <message id="DOCUMENTTASK_EDITING">
        <source>Editing</source>
        <translation>Editing</translation>
    </message>
    <message id="DOCUMENTTASK_UPLOADING">
        <source>Uploading</source>
        <translation>Uploading</translation>
    </message>
    <message id="DOCUMENTTASK_NOT_UPLOADED">
        <source>Changes not uploaded</source>
        <translation>Changes not uploaded</translation>
    </message>
    <message id="DOCUMENT_NOT_OPENED">
        <source>The document was not opened: its file type could run a program on your computer. It is still on the CRM server.</source>
        <translation>The document was not opened: its file type could run a program on your computer. It is still on the CRM server.</translation>
    </message>
    <message id="DOCUMENT_UPLOAD_FAILED">
        <source>The last save of %1 could not be sent to the CRM server. Your edit is kept on this computer: it is sent with your next save, and offered again at the next start.</source>
        <translation>The last save of %1 could not be sent to the CRM server. Your edit is kept on this computer: it is sent with your next save, and offered again at the next start.</translation>
    </message>
    <message id="DOCUMENT_UPLOAD_REFUSED_LINK">
        <source>The copy of %1 was replaced by a link to another file, so it is not sent to the CRM server. Save the document as a regular file to send your edit.</source>
        <translation>The copy of %1 was replaced by a link to another file, so it is not sent to the CRM server. Save the document as a regular file to send your edit.</translation>
    </message>
    <message id="DOCUMENT_UPLOAD_SIGN_IN_WAITING">
        <source>The last save of %1 was not sent: its CRM site waits for you to log in, in the login window. Your edit is kept on this computer: it is sent with your next save once you have logged in, and offered again at the next start.</source>
        <translation>The last save of %1 was not sent: its CRM site waits for you to log in, in the login window. Your edit is kept on this computer: it is sent with your next save once you have logged in, and offered again at the next start.</translation>
    </message>
    <message id="TASK_RECORD_SET_ASIDE">
        <source>A document that was open when the program last ran could not be taken up again: its record is damaged. The record was kept as
%2
The document's folder, with its copy and any edits not yet sent to the CRM, stays as it is:
%1
The document may still be checked out on the CRM server.</source>
        <translation>A document that was open when the program last ran could not be taken up again: its record is damaged. The record was kept as
%2
The document's folder, with its copy and any edits not yet sent to the CRM, stays as it is:
%1
The document may still be checked out on the CRM server.</translation>
    </message>
    <message id="DOCUMENT_STILL_OPEN_IN_EDITOR">
        <source>%1 is still open in its editor. Close it there: once the editor has let go of it, your last changes are sent and you are asked whether the document goes back.</source>
        <translation>%1 is still open in its editor. Close it there: once the editor has let go of it, your last changes are sent and you are asked whether the document goes back.</translation>
    </message>
    <message id="DOCUMENT_CHECKOUT_STATUS_UNKNOWN">
        <source>%1 was not given back: the CRM server did not say whether it still has the document checked out. The copy stays; the program asks again when you click Done editing, or at its next start.</source>
        <translation>%1 was not given back: the CRM server did not say whether it still has the document checked out. The copy stays; the program asks again when you click Done editing, or at its next start.</translation>
    </message>
    <message id="DOCUMENT_STILL_OPEN_IN_EDITOR_CHECKIN">
        <source>%1 is still open in its editor. Close it there: once the editor has let go of it, your last changes are sent and the document is checked in.</source>
        <translation>%1 is still open in its editor. Close it there: once the editor has let go of it, your last changes are sent and the document is checked in.</translation>
    </message>
    <message id="DOCUMENT_UPLOAD_SITE_GONE">
        <source>Your edit of %1 was not sent: its CRM site
%2
no longer exists in your list of sites. The edited copy is kept on this computer at
%3</source>
        <translation>Your edit of %1 was not sent: its CRM site
%2
no longer exists in your list of sites. The edited copy is kept on this computer at
%3</translation>
    </message>
    <message id="CHECKIN_QUESTION_OF_SITE">
        <source>Are you done editing the document %1?
CRM site: %2</source>
        <translation>Are you done editing the document %1?
CRM site: %2</translation>
    </message>
    <message id="CHECKIN_QUESTION">
        <source>Are you done editing the document %1?</source>
        <translation>Are you done editing the document %1?</translation>
    </message>
    <message id="CHECKIN_NOTICE_CANNOT_WATCH">
        <source>%1 is open in an editor this program cannot watch. It stays checked out until you click Done editing.</source>
        <translation>%1 is open in an editor this program cannot watch. It stays checked out until you click Done editing.</translation>
    </message>
    <message id="CHECKIN_NOTICE_TITLE">
        <source>Document Still Checked Out</source>
        <translation>Document Still Checked Out</translation>
    </message>
    <message id="CHECKIN_NOTICE_CANNOT_WATCH_OF_SITE">
        <source>%1 is open in an editor this program cannot watch. It stays checked out until you click Done editing.
CRM site: %2</source>
        <translation>%1 is open in an editor this program cannot watch. It stays checked out until you click Done editing.
CRM site: %2</translation>
    </message>
    <message id="DOCUMENT_STILL_EDITING">
        <source>Still editing</source>
        <translation>Still editing</translation>
    </message>
    <message id="DOCUMENT_SITE_GONE_WHILE_OPEN">
        <source>%1 is still open, but its CRM site
%2
was deleted: saves of it are no longer sent to the CRM server, and it stays checked out there. Its copy stays on this computer at
%3
while it is open. Once its editor is done with it, it is removed, unless you saved edits in it: then it is kept, and you are told.</source>
        <translation>%1 is still open, but its CRM site
%2
was deleted: saves of it are no longer sent to the CRM server, and it stays checked out there. Its copy stays on this computer at
%3
while it is open. Once its editor is done with it, it is removed, unless you saved edits in it: then it is kept, and you are told.</translation>
    </message>
    <message id="DOCUMENT_EDITING_DONE">
        <source>Done editing</source>
        <translation>Done editing</translation>
    </message>
    <message id="PREVIEW_SELECTION_WINDOW">
        <source>Preview selection</source>
        <translation>Preview selection</translation>
    </message>
    <message id="PREVIEW_SELECTION_IMPORT_HEADER">
        <source>These persons will be copied into your contacts:</source>
        <translation>These persons will be copied into your contacts:</translation>
    </message>
    <message id="PREVIEW_SELECTION_UPDATING_HEADER">
        <source>Copying the persons into your contacts…</source>
        <translation>Copying the persons into your contacts…</translation>
    </message>
    <message id="PREVIEW_COLUMN_FIRST_NAME">
        <source>First name</source>
        <translation>First name</translation>
    </message>
    <message id="PREVIEW_COLUMN_LAST_NAME">
        <source>Last name</source>
        <translation>Last name</translation>
    </message>
    <message id="PREVIEW_COLUMN_COMPANY">
        <source>Company</source>
        <translation>Company</translation>
    </message>
    <message id="PREVIEW_COLUMN_EMAIL">
        <source>E-mail</source>
        <translation>E-mail</translation>
    </message>
    <message id="PREVIEW_COLUMN_PHONE">
        <source>Phone</source>
        <translation>Phone</translation>
    </message>
    <message id="PREVIEW_IMPORT_NOW">
        <source>Copy now</source>
        <translation>Copy now</translation>
    </message>
    <message id="PREVIEW_CLOSE">
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message id="UPLOAD_ADDRESSES_TOASTER">
        <source>Uploading address book entries to the CRM…</source>
        <translation>Uploading address book entries to the CRM…</translation>
    </message>
    <message id="URL_COMMAND_SIGN_IN_WAITING">
        <source>The CRM site
%1
waits for you to log in, so %2 was not carried out.

Log in in the login window, then try again in the web page.</source>
        <translation>The CRM site
%1
waits for you to log in, so %2 was not carried out.

Log in in the login window, then try again in the web page.</translation>
    </message>
    <message id="URL_COMMAND_SIGN_IN_WAITING_BEHIND">
        <source>The CRM site
%1
waits for you to log in, so %2 was not carried out.

It will ask you to log in once the login window of
%3
is closed. Log in then, and try again in the web page.</source>
        <translation>The CRM site
%1
waits for you to log in, so %2 was not carried out.

It will ask you to log in once the login window of
%3
is closed. Log in then, and try again in the web page.</translation>
    </message>
    <message id="URL_COMMAND_SIGN_IN_NEEDED">
        <source>The CRM site
%1
asks you to log in, so %2 was not carried out.

Log in to the site in its login window (or with Log In in the menu), then try again in the web page.</source>
        <translation>The CRM site
%1
asks you to log in, so %2 was not carried out.

Log in to the site in its login window (or with Log In in the menu), then try again in the web page.</translation>
    </message>
    <message id="URL_COMMAND_CONFIRM_SITE">
        <source>A web page asks to add the CRM site %1 and to make it your default site%2.

Allow this only if you opened the page yourself and trust %1.</source>
        <translation>A web page asks to add the CRM site %1 and to make it your default site%2.

Allow this only if you opened the page yourself and trust %1.</translation>
    </message>
    <message id="Authenticate in browser">
        <source>Authenticate in browser</source>
        <translation>Authenticate in browser</translation>
    </message>
    <message id="Sign in securely to continue with Velmora Vez Edova.">
        <source>Sign in securely to continue with Velmora Vez Edova.</source>
        <translation>Sign in securely to continue with Velmora Vez Edova.</translation>
    </message>
    <message id="Continue with">
        <source>Continue with</source>
        <translation>Continue with</translation>
    </message>
    <message id="We’ll open your default browser and return here after authentication is complete.">
        <source>We’ll open your default browser and return here after authentication is complete.</source>
        <translation>We’ll open your default browser and return here after authentication is complete.</translation>
    </message>
    <message id="Cancel">
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="Continue in Browser">
        <source>Continue in Browser</source>
        <translation>Continue in Browser</translation>
    </message>
    <message id="PREFERENCES_WINDOW_TITLE">
        <source>Preferences</source>
        <translation>Preferences</translation>
    </message>
    <message id="PREFERENCES_SITE">
        <source>Site:</source>
        <translation>Site:</translation>
    </message>
    <message id="PREFERENCES_DEFAULT_SITE">
        <source>Default site</source>
        <translation>Default site</translation>
    </message>
    <message id="PREFERENCES_SITES_GROUP">
        <source>Sites</source>
        <translation>Sites</translation>
    </message>
    <message id="PREFERENCES_SITE_COMPANY_COLUMN">
        <source>Company</source>
        <translation>Company</translation>
    </message>
    <message id="PREFERENCES_SITE_ADDRESS_COLUMN">
        <source>Site</source>
        <translation>Site</translation>
    </message>
    <message id="PREFERENCES_DELETE_SITE">
        <source>Delete Site</source>
        <translation>Delete Site</translation>
    </message>
    <message id="PREFERENCES_DELETE_SITE_OPEN_DOCUMENTS">
        <source>These documents of the CRM site
%1
are open:
%2

If you delete the site, none of them is sent to the CRM server any more, and they stay checked out there. Each copy stays on this computer while its editor may still have it; you are told where.</source>
        <translation>These documents of the CRM site
%1
are open:
%2

If you delete the site, none of them is sent to the CRM server any more, and they stay checked out there. Each copy stays on this computer while its editor may still have it; you are told where.</translation>
    </message>
    <message id="PREFERENCES_LOGIN_GROUP">
        <source>Log-in</source>
        <translation>Log-in</translation>
    </message>
    <message id="PREFERENCES_ALARMS_GROUP">
        <source>Alarms</source>
        <translation>Alarms</translation>
    </message>
    <message id="PREFERENCES_SHOW_ALARMS_BEFORE">
        <source>Show alarms before appointments</source>
        <translation>Show alarms before appointments</translation>
    </message>
    <message id="PREFERENCES_MINUTES_BEFORE">
        <source>minutes before the appointment</source>
        <translation>minutes before the appointment</translation>
    </message>
    <message id="PREFERENCES_DOCUMENTS_GROUP">
        <source>Documents</source>
        <translation>Documents</translation>
    </message>
    <message id="PREFERENCES_UPLOAD_ONLY_ON_CLOSE">
        <source>Upload changes only when the document is closed</source>
        <translation>Upload changes only when the document is closed</translation>
    </message>
    <message id="PREFERENCES_ASK_FOR_CHECKIN">
        <source>Ask whether to check the document in</source>
        <translation>Ask whether to check the document in</translation>
    </message>
    <message id="PREFERENCES_OPEN_DOCUMENTS">
        <source>Open Documents…</source>
        <translation>Open Documents…</translation>
    </message>
    <message id="PREFERENCES_CALENDAR_GROUP">
        <source>Calendar</source>
        <translation>Calendar</translation>
    </message>
    <message id="PREFERENCES_SYNC_CALENDAR">
        <source>Copy my CRM appointments into the calendar</source>
        <translation>Copy my CRM appointments into the calendar</translation>
    </message>
    <message id="PREFERENCES_SYNC_RATE">
        <source>Copy:</source>
        <translation>Copy:</translation>
    </message>
    <message id="PREFERENCES_COPY_APPOINTMENTS_NOW">
        <source>Copy Appointments Now</source>
        <translation>Copy Appointments Now</translation>
    </message>
    <message id="PREFERENCES_CLEAR_APPOINTMENTS">
        <source>Remove Copied Appointments</source>
        <translation>Remove Copied Appointments</translation>
    </message>
    <message id="PREFERENCES_CONTACTS_GROUP">
        <source>Contacts</source>
        <translation>Contacts</translation>
    </message>
    <message id="PREFERENCES_SYNC_CONTACTS">
        <source>Copy the persons of a CRM selection into the contacts</source>
        <translation>Copy the persons of a CRM selection into the contacts</translation>
    </message>
    <message id="PREFERENCES_SYNC_PARTICIPANTS">
        <source>Copy the participants of appointments</source>
        <translation>Copy the participants of appointments</translation>
    </message>
    <message id="PREFERENCES_SELECTION">
        <source>Selection:</source>
        <translation>Selection:</translation>
    </message>
    <message id="PREFERENCES_SELECTION_PLACEHOLDER">
        <source>Name of a CRM selection</source>
        <translation>Name of a CRM selection</translation>
    </message>
    <message id="PREFERENCES_COPY_CONTACTS_NOW">
        <source>Copy Contacts Now</source>
        <translation>Copy Contacts Now</translation>
    </message>
    <message id="PREFERENCES_PREVIEW_SELECTION">
        <source>Preview…</source>
        <translation>Preview…</translation>
    </message>
    <message id="PREFERENCES_ZERO_ERROR_COUNTERS">
        <source>Reset Error Counters</source>
        <translation>Reset Error Counters</translation>
    </message>
    <message id="PREFERENCES_RESET_LOGIN_DELAY">
        <source>Reset Log-in Delay</source>
        <translation>Reset Log-in Delay</translation>
    </message>
    <message id="PREFERENCES_OK">
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message id="PREFERENCES_SEARCH_MENU">
        <source>Search Menu</source>
        <translation>Search Menu</translation>
    </message>
    <message id="PREFERENCES_RECENT_SEARCHES">
        <source>Recent Searches</source>
        <translation>Recent Searches</translation>
    </message>
    <message id="PREFERENCES_NO_RECENT_SEARCHES">
        <source>No recent searches</source>
        <translation>No recent searches</translation>
    </message>
    <message id="PREFERENCES_CLEAR_RECENT_SEARCHES">
        <source>Clear</source>
        <translation>Clear</translation>
    </message>
    <message id="PREFERENCES_RATE_MINUTE">
        <source>every minute</source>
        <translation>every minute</translation>
    </message>
    <message id="PREFERENCES_RATE_MINUTES">
        <source>every %1 minutes</source>
        <translation>every %1 minutes</translation>
    </message>
    <message id="PREFERENCES_RATE_HOUR">
        <source>every hour</source>
        <translation>every hour</translation>
    </message>
    <message id="PREFERENCES_RATE_HOURS">
        <source>every %1 hours</source>
        <translation>every %1 hours</translation>
    </message>
    <message id="PREFERENCES_RATE_DAY">
        <source>every day</source>
        <translation>every day</translation>
    </message>
    <message id="PREFERENCES_RATE_DAYS">
        <source>every %1 days</source>
        <translation>every %1 days</translation>
    </message>
    <message id="PREFERENCES_RATE_WEEK">
        <source>every week</source>
        <translation>every week</translation>
    </message>
    <message id="PREFERENCES_RATE_WEEKS">
        <source>every %1 weeks</source>
        <translation>every %1 weeks</translation>
    </message>
    <message id="PREFERENCES_PASSWORD_NOT_STORED">
        <source>The password could not be saved in the keyring: %1</source>
        <translation>The password could not be saved in the keyring: %1</translation>
    </message>
    <message id="PREFERENCES_PASSWORD_NOT_REMOVED">
        <source>The password could not be removed from the keyring: %1</source>
        <translation>The password could not be removed from the keyring: %1</translation>
    </message>
</context>
</TS>
