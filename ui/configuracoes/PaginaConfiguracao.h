#pragma once

#include "ui/configuracoes/RegrasConfiguracao.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLineEdit;

// What the configuration window knows of each of its pages. The frame keeps
// the pages in one list in page order (the ordinal of TAbaSelecionada) and
// goes through that list to load, validate and save; it never reads a
// page's controls.
class TPaginaConfiguracao : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

    // Header of the page in the window.
    virtual QString Titulo() const = 0;
    virtual QString Subtitulo() const = 0;
    // Whether the page is loaded when the window opens (otherwise the first
    // time it is shown).
    virtual bool CarregaAoAbrir() const { return true; }
    // Fills the controls from the store.
    virtual void Carregar() = 0;
    // Whether Carregar ran during this opening; a page never loaded is never
    // saved, so it cannot overwrite what it never showed.
    bool Carregada() const { return FCarregada; }
    // Writes the page into the store; the frame runs every page's save in
    // one transaction.
    virtual void Gravar() = 0;
    // Puts what the checks across pages need into ADados.
    virtual void ColetarValidacao(TDadosValidacao &ADados) const { Q_UNUSED(ADados); }
    // Checks of the page's own: false with the message and the control to
    // focus when a value cannot be saved.
    virtual bool Validar(QString *AMensagem, QWidget **AFoco)
    {
        Q_UNUSED(AMensagem);
        Q_UNUSED(AFoco);
        return true;
    }
    // The control of a field named by a check across pages (nullptr when the
    // page has no such field).
    virtual QWidget *Campo(TCampoValidacao ACampo) const
    {
        Q_UNUSED(ACampo);
        return nullptr;
    }

    // Loads the page once per opening.
    void CarregarUmaVez()
    {
        if (FCarregada)
            return;
        Carregar();
        FCarregada = true;
    }

signals:
    // The page starts (true) or ends (false) work the user waits for (a test
    // on a worker): the frame then refuses keys, greys the sidebar, the
    // footer and the other pages, and leaves the page its own controls.
    void OcupacaoMudou(bool AOcupada);

protected:
    void MarcarCarregada() { FCarregada = true; }

    // A text field of the page with its column and its name for the user.
    struct TCampoTexto {
        QLineEdit *Edit = nullptr;
        QString Coluna;
        QString Nome;
    };
    // Limits each field to the size of its column in ATabela.
    static void LimitarCampos(const QList<TCampoTexto> &ACampos, const QString &ATabela);
    // False, naming the field, when one holds characters the store cannot
    // keep (they would fail the save).
    static bool ValidarCampos(const QList<TCampoTexto> &ACampos, QString *AMensagem, QWidget **AFoco);

private:
    bool FCarregada = false;
};
