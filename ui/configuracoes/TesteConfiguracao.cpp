/*
 * Runs a settings test on a worker while the page is marked busy, then returns to the main thread
 * to undo the busy state and show the answer.
 */
#include "ui/configuracoes/TesteConfiguracao.h"

#include "ui/comum/CaixaMensagem.h"
#include "ui/configuracoes/PaginaConfiguracao.h"
#include "util/Trabalhadores.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <exception>

using namespace Qt::StringLiterals;

void ExecutarTesteConfiguracao(TPaginaConfiguracao *APagina, QPushButton *ABotao, TTrabalhadores &AGrupo,
                               std::function<TRespostaTeste()> ATeste)
{
    // The page and its button may be destroyed during the test, so they are held weakly and
    // checked only back on the main thread.
    const QPointer<TPaginaConfiguracao> Pagina(APagina);
    const QPointer<QPushButton> Botao(ABotao);
    const QString Legenda = ABotao->text();
    ABotao->setEnabled(false);
    ABotao->setText(u"Testando..."_s);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    emit APagina->OcupacaoMudou(true);
    AGrupo.Iniciar([Pagina, Botao, Legenda, Teste = std::move(ATeste)] {
        TRespostaTeste R;
        // An exception becomes a failed answer, so the step that ends the busy state still runs.
        try {
            R = Teste();
        } catch (const std::exception &E) {
            R.Ok = false;
            R.Texto = u"Falha no teste: "_s + QString::fromUtf8(E.what());
        } catch (...) {
            R.Ok = false;
            R.Texto = u"Falha desconhecida no teste."_s;
        }
        // Bound to the application, not the page: the wait cursor must be restored even when the
        // page is gone.
        NaThreadDe(QCoreApplication::instance(), [Pagina, Botao, Legenda, R] {
            QGuiApplication::restoreOverrideCursor();
            if (Botao) {
                Botao->setText(Legenda);
                Botao->setEnabled(true);
            }
            if (!Pagina)
                return;
            emit Pagina->OcupacaoMudou(false);
            if (R.Ok)
                TCaixaMensagem::Informacao(R.Texto);
            else
                TCaixaMensagem::Aviso(R.Texto);
        });
    });
}
