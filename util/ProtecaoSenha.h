#pragma once

#include <QString>

// Protection of secrets at rest (the password columns of the settings).
// Linux: AES-256-GCM (OpenSSL) with a random per-user key in the user's
// configuration folder (mode 0600, created on first use).
// Windows: the platform's per-user data protection.
// The protected form carries a recognisable prefix and a version; any other
// value is taken as clear text.
class TProtecaoSenha
{
public:
    // Prefix of every protected value, followed by the version and ':'.
    static QString Prefixo();

    static bool EhProtegido(const QString &AValor);

    // Returns the protected form of AClaro (the empty text stays empty).
    // Throws EErroLumivo when the key cannot be created or read.
    static QString Proteger(const QString &AClaro);

    // Clear text of AValor. A value not in the protected form is returned
    // unchanged with AOk = true. A protected value that cannot be opened
    // (key missing or replaced, value damaged) returns the empty text with
    // AOk = false; no error is raised and the secret is never put in a message.
    static QString Abrir(const QString &AValor, bool *AOk = nullptr);

    // Folder of the per-user key; tests point it elsewhere.
    static void DefinirPastaChave(const QString &APasta);
    static QString PastaChave();
};
