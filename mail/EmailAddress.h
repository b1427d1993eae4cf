#pragma once
// The e-mail address rule of the Encrypt E-mail dialog, the e-mail
// settings and the command line.

// Letters, digits and ! # $ % & ' * + - / = ? ^ _ ` { | } ~.
bool IsEmailAtomCharacter(char c);

// A list of addresses separated by ',' or ';' (one space may follow a
// separator; a separator may end the text). Each address is made of atom
// characters, '.' and exactly one '@'; every '.' and the '@' follow an atom
// character; a '.' follows the '@', and at least two characters follow the
// last '.'. An empty address (or an empty text) fails.
bool IsValidEmailAddressList(const char* text);
