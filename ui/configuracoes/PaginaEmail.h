#pragma once

#include <QWidget>

class TRowSet;

// The e-mail page of the configuration window: SMTP settings, recipients and
// the test e-mail. Its columns belong to the configuration record, loaded
// and saved together with the general page.
class TPaginaEmail : public QWidget
{
    Q_OBJECT
public:
    explicit TPaginaEmail(QWidget *AParent = nullptr);
    ~TPaginaEmail() override;

    // Copies the e-mail columns of the configuration record (current row)
    // into the controls and applies the enable rule.
    void Preencher(const TRowSet &AConfig);
    // Puts the controls' values into the configuration record, which the
    // caller has in edit mode; the caller saves it.
    void Gravar(TRowSet &AConfig);
    // Enable rule of the e-mail fields.
    void AtualizarCamposEmail();
};
