#include "util/ProcessoExterno.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryFile>

#include <algorithm>
#include <atomic>
#include <utility>
#include <map>
#include <mutex>
#include <vector>
#include <windows.h>

using namespace Qt::StringLiterals;

// Windows: CreateProcessW with a command line quoted so that the child's
// CommandLineToArgvW gives back the very same list, no window, normal
// priority, no inherited handles (the child has no console of its own to
// write to, so nothing it prints can block it). Every child belongs to one
// job object of the program that kills its processes when the job's last
// handle closes: the program's end, however it ends, also ends gbak/rclone.

namespace {

// Quotes one argument by the rules of CommandLineToArgvW / the C runtime.
QString Citar(const QString &AArg)
{
    if (!AArg.isEmpty() && !AArg.contains(QLatin1Char(' ')) && !AArg.contains(QLatin1Char('\t'))
        && !AArg.contains(QLatin1Char('\n')) && !AArg.contains(QLatin1Char('\v'))
        && !AArg.contains(QLatin1Char('"')))
        return AArg;
    QString R = u"\""_s;
    int Barras = 0;
    for (const QChar C : AArg) {
        if (C == QLatin1Char('\\')) {
            ++Barras;
            continue;
        }
        if (C == QLatin1Char('"')) {
            R += QString(Barras * 2 + 1, QLatin1Char('\\'));
            R += QLatin1Char('"');
        } else {
            R += QString(Barras, QLatin1Char('\\'));
            R += C;
        }
        Barras = 0;
    }
    R += QString(Barras * 2, QLatin1Char('\\'));
    R += QLatin1Char('"');
    return R;
}

// Unicode environment block: NAME=value\0 ... \0\0, sorted by name as Windows expects.
std::vector<wchar_t> MontarAmbiente(const QStringList &AAmbienteExtra)
{
    QProcessEnvironment Amb = QProcessEnvironment::systemEnvironment();
    for (const QString &Par : AAmbienteExtra) {
        const qsizetype Igual = Par.indexOf(QLatin1Char('='), 1);
        if (Igual <= 0)
            continue;
        Amb.insert(Par.left(Igual), Par.mid(Igual + 1));
    }
    QStringList Lista = Amb.toStringList();
    std::sort(Lista.begin(), Lista.end(), [](const QString &A, const QString &B) {
        return A.compare(B, Qt::CaseInsensitive) < 0;
    });
    std::vector<wchar_t> Bloco;
    for (const QString &Item : Lista) {
        const std::wstring W = Item.toStdWString();
        Bloco.insert(Bloco.end(), W.begin(), W.end());
        Bloco.push_back(L'\0');
    }
    Bloco.push_back(L'\0');
    if (Bloco.size() == 1)
        Bloco.push_back(L'\0');
    return Bloco;
}

// Children being waited for, and whether InterromperTodos ended them. A
// handle leaves the list before it is closed.
std::mutex GMutexFilhos;
std::map<HANDLE, bool> GFilhos;

// The program's job object, created on first use and held until the process
// ends (the system closes the handle then, killing what is still in it).
HANDLE TrabalhoDoPrograma()
{
    static const HANDLE Job = [] {
        HANDLE J = CreateJobObjectW(nullptr, nullptr);
        if (J) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION Info;
            ZeroMemory(&Info, sizeof(Info));
            Info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            if (!SetInformationJobObject(J, JobObjectExtendedLimitInformation, &Info, sizeof(Info))) {
                CloseHandle(J);
                J = nullptr;
            }
        }
        return J;
    }();
    return Job;
}

// Starts the program suspended-then-resumed inside the job with the given
// standard handles (null: none given; every given handle must be inheritable
// and is the only thing the child inherits) and registers it among the
// children being waited for. False when it did not start (R tells why).
bool Criar(const QString &APrograma, const QStringList &AArgumentos, const QStringList &AAmbienteExtra,
           HANDLE AEntrada, HANDLE ASaida, HANDLE AErros, HANDLE &AProcesso, TResultadoProcesso &R)
{
    AProcesso = nullptr;
    QString Linha = Citar(APrograma);
    for (const QString &A : AArgumentos) {
        Linha += QLatin1Char(' ');
        Linha += Citar(A);
    }
    std::wstring LinhaW = Linha.toStdWString();
    std::vector<wchar_t> LinhaBuf(LinhaW.begin(), LinhaW.end());
    LinhaBuf.push_back(L'\0');
    std::vector<wchar_t> Ambiente = MontarAmbiente(AAmbienteExtra);

    std::vector<HANDLE> Herdados;
    for (HANDLE H : {AEntrada, ASaida, AErros})
        if (H && std::find(Herdados.begin(), Herdados.end(), H) == Herdados.end())
            Herdados.push_back(H);

    STARTUPINFOW Si;
    ZeroMemory(&Si, sizeof(Si));
    Si.cb = sizeof(Si);
    Si.dwFlags = STARTF_USESHOWWINDOW;
    Si.wShowWindow = SW_HIDE;
    std::vector<char> ListaAtributos;
    STARTUPINFOEXW SiEx;
    ZeroMemory(&SiEx, sizeof(SiEx));
    DWORD Extra = 0;
    const bool Herdar = !Herdados.empty();
    if (Herdar) {
        Si.dwFlags |= STARTF_USESTDHANDLES;
        Si.hStdInput = AEntrada;
        Si.hStdOutput = ASaida;
        Si.hStdError = AErros;
        SIZE_T Tamanho = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &Tamanho);
        ListaAtributos.resize(Tamanho);
        auto *Lista = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(ListaAtributos.data());
        if (!InitializeProcThreadAttributeList(Lista, 1, 0, &Tamanho)
            || !UpdateProcThreadAttribute(Lista, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, Herdados.data(),
                                          Herdados.size() * sizeof(HANDLE), nullptr, nullptr)) {
            R.CodigoErroSistema = static_cast<int>(GetLastError());
            return false;
        }
        Si.cb = sizeof(SiEx);
        SiEx.StartupInfo = Si;
        SiEx.lpAttributeList = Lista;
        Extra = EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION Pi;
    ZeroMemory(&Pi, sizeof(Pi));

    // lpApplicationName stays null so that a program without a path is looked up as usual.
    const BOOL Ok = CreateProcessW(nullptr, LinhaBuf.data(), nullptr, nullptr, Herdar ? TRUE : FALSE,
                                   CREATE_NO_WINDOW | NORMAL_PRIORITY_CLASS | CREATE_UNICODE_ENVIRONMENT
                                       | CREATE_SUSPENDED | Extra,
                                   Ambiente.data(), nullptr,
                                   Herdar ? &SiEx.StartupInfo : &Si, &Pi);
    if (Herdar)
        DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(ListaAtributos.data()));
    if (!Ok) {
        R.CodigoErroSistema = static_cast<int>(GetLastError());
        return false;
    }
    // Into the job before it runs a single instruction, so nothing it starts
    // escapes the job either.
    const HANDLE Job = TrabalhoDoPrograma();
    if (!Job || !AssignProcessToJobObject(Job, Pi.hProcess)) {
        R.CodigoErroSistema = static_cast<int>(Job ? GetLastError() : ERROR_INVALID_HANDLE);
        TerminateProcess(Pi.hProcess, 1);
        CloseHandle(Pi.hThread);
        CloseHandle(Pi.hProcess);
        return false;
    }
    ResumeThread(Pi.hThread);
    R.Iniciou = true;
    CloseHandle(Pi.hThread);
    {
        std::lock_guard<std::mutex> L(GMutexFilhos);
        GFilhos[Pi.hProcess] = false;
    }
    AProcesso = Pi.hProcess;
    return true;
}

// Waits for the registered child at most AEsperaMs (INFINITE: no limit),
// ends it when the limit passes, fills R's end and closes the handle.
void Aguardar(HANDLE AProcesso, DWORD AEsperaMs, TResultadoProcesso &R)
{
    const DWORD W = WaitForSingleObject(AProcesso, AEsperaMs);
    bool Interrompido = false;
    {
        std::lock_guard<std::mutex> L(GMutexFilhos);
        Interrompido = GFilhos[AProcesso];
        GFilhos.erase(AProcesso);
    }
    if (W == WAIT_OBJECT_0) {
        DWORD Codigo = 0;
        GetExitCodeProcess(AProcesso, &Codigo);
        R.Interrompido = Interrompido;
        R.CodigoSaida = Interrompido ? 1 : static_cast<int>(Codigo);
    } else {
        TerminateProcess(AProcesso, 1);
        WaitForSingleObject(AProcesso, 5000);
        R.TempoEsgotado = true;
        R.CodigoSaida = 1;
    }
    CloseHandle(AProcesso);
}

DWORD EsperaDe(qint64 ALimiteMs)
{
    return ALimiteMs < 0 ? INFINITE : static_cast<DWORD>(std::clamp<qint64>(ALimiteMs, 0, INFINITE - 1));
}

} // namespace

TResultadoProcesso TProcessoExterno::ExecutarPlataforma(const QString &APrograma, const QStringList &AArgumentos,
                                                        const QStringList &AAmbienteExtra, qint64 ALimiteMs,
                                                        const QString &AArquivoSaida)
{
    TResultadoProcesso R;

    // The output file is the only handle the child inherits.
    HANDLE Saida = INVALID_HANDLE_VALUE;
    if (!AArquivoSaida.isEmpty()) {
        SECURITY_ATTRIBUTES Sa;
        ZeroMemory(&Sa, sizeof(Sa));
        Sa.nLength = sizeof(Sa);
        Sa.bInheritHandle = TRUE;
        Saida = CreateFileW(reinterpret_cast<LPCWSTR>(AArquivoSaida.utf16()), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &Sa, TRUNCATE_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (Saida == INVALID_HANDLE_VALUE) {
            R.CodigoErroSistema = static_cast<int>(GetLastError());
            return R;
        }
    }
    struct TFecharSaida {
        HANDLE &H;
        ~TFecharSaida()
        {
            if (H != INVALID_HANDLE_VALUE)
                CloseHandle(H);
        }
    } FecharSaida{Saida};

    const HANDLE Dada = Saida != INVALID_HANDLE_VALUE ? Saida : nullptr;
    HANDLE Processo = nullptr;
    if (Criar(APrograma, AArgumentos, AAmbienteExtra, nullptr, Dada, Dada, Processo, R))
        Aguardar(Processo, EsperaDe(ALimiteMs), R);
    return R;
}

// The channel -----------------------------------------------------------------
// Windows: an anonymous pipe joins the handle; the standard error goes to a
// private temporary file whose tail is read at the end (anonymous pipes
// cannot be waited on together). The limit is a wait of the system's thread
// pool on the process that ends it when the time passes.

struct TProcessoCanal::TDados
{
    QString Programa;
    QStringList Argumentos;
    QStringList Ambiente;
    qint64 LimiteMs = -1;
    TSentido Sentido = TSentido::Leitura;
    qint64 MaxErros = 0;

    HANDLE Processo = nullptr;
    HANDLE Canal = nullptr;
    HANDLE Espera = nullptr;   // the limit's wait
    QTemporaryFile ArquivoErros{QDir::tempPath() + u"/lumivo-erros-XXXXXX"_s};
    std::atomic<bool> Expirou{false};
    QElapsedTimer Relogio;
    QByteArray Erros;
    TResultadoProcesso R;
    bool Concluido = false;

    static void CALLBACK AoExpirar(PVOID AContexto, BOOLEAN AExpirou)
    {
        auto *Dados = static_cast<TDados *>(AContexto);
        if (!AExpirou)
            return;
        Dados->Expirou = true;
        TerminateProcess(Dados->Processo, 1);
    }

    void FecharCanal()
    {
        if (Canal)
            CloseHandle(Canal);
        Canal = nullptr;
    }
    void PararEspera()
    {
        if (Espera)
            UnregisterWaitEx(Espera, INVALID_HANDLE_VALUE);
        Espera = nullptr;
    }
};

TProcessoCanal::TProcessoCanal(const QString &APrograma, const QStringList &AArgumentos,
                               const QStringList &AAmbienteExtra, int ALimiteMs, TSentido ASentido, qint64 AMaxErros)
    : D(std::make_unique<TDados>())
{
    D->Programa = APrograma;
    D->Argumentos = AArgumentos;
    D->Ambiente = AAmbienteExtra;
    D->LimiteMs = TProcessoExterno::LimiteEfetivoMs(ALimiteMs);
    D->Sentido = ASentido;
    D->MaxErros = std::max<qint64>(AMaxErros, 0);
}

TProcessoCanal::~TProcessoCanal()
{
    D->PararEspera();
    D->FecharCanal();
    if (D->Processo) {
        {
            std::lock_guard<std::mutex> L(GMutexFilhos);
            GFilhos.erase(D->Processo);
        }
        TerminateProcess(D->Processo, 1);
        WaitForSingleObject(D->Processo, 5000);
        CloseHandle(D->Processo);
    }
}

bool TProcessoCanal::Iniciar()
{
    TResultadoProcesso &R = D->R;
    if (!D->ArquivoErros.open()) {
        R.CodigoErroSistema = static_cast<int>(D->ArquivoErros.error());
        return false;
    }
    SECURITY_ATTRIBUTES Sa;
    ZeroMemory(&Sa, sizeof(Sa));
    Sa.nLength = sizeof(Sa);
    Sa.bInheritHandle = TRUE;
    HANDLE Erros = CreateFileW(reinterpret_cast<LPCWSTR>(D->ArquivoErros.fileName().utf16()), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &Sa, TRUNCATE_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (Erros == INVALID_HANDLE_VALUE) {
        R.CodigoErroSistema = static_cast<int>(GetLastError());
        return false;
    }
    HANDLE Leitura = nullptr, Escrita = nullptr;
    if (!CreatePipe(&Leitura, &Escrita, &Sa, 1 << 20)) {
        R.CodigoErroSistema = static_cast<int>(GetLastError());
        CloseHandle(Erros);
        return false;
    }
    const bool Lendo = D->Sentido == TSentido::Leitura;
    HANDLE Nosso = Lendo ? Leitura : Escrita;
    HANDLE Dele = Lendo ? Escrita : Leitura;
    // Only the child's end is inherited.
    SetHandleInformation(Nosso, HANDLE_FLAG_INHERIT, 0);
    D->Relogio.start();
    HANDLE Processo = nullptr;
    const bool Ok = Criar(D->Programa, D->Argumentos, D->Ambiente, Lendo ? nullptr : Dele, Lendo ? Dele : nullptr,
                          Erros, Processo, R);
    CloseHandle(Dele);
    CloseHandle(Erros);
    if (!Ok) {
        CloseHandle(Nosso);
        return false;
    }
    D->Processo = Processo;
    D->Canal = Nosso;
    if (D->LimiteMs >= 0
        && !RegisterWaitForSingleObject(&D->Espera, Processo, &TDados::AoExpirar, D.get(), EsperaDe(D->LimiteMs),
                                        WT_EXECUTEONLYONCE)) {
        D->Espera = nullptr;
    }
    open((Lendo ? QIODevice::ReadOnly : QIODevice::WriteOnly) | QIODevice::Unbuffered);
    return true;
}

qint64 TProcessoCanal::readData(char *AData, qint64 AMax)
{
    if (!D->Canal || D->Sentido != TSentido::Leitura)
        return 0;
    DWORD Lidos = 0;
    const DWORD Pedido = static_cast<DWORD>(std::min<qint64>(AMax, 1 << 30));
    if (ReadFile(D->Canal, AData, Pedido, &Lidos, nullptr))
        return Lidos;
    const DWORD Erro = GetLastError();
    if (Erro == ERROR_BROKEN_PIPE)
        return 0;
    setErrorString(u"Erro de leitura %1"_s.arg(Erro));
    return -1;
}

qint64 TProcessoCanal::writeData(const char *AData, qint64 ATam)
{
    if (!D->Canal || D->Sentido != TSentido::Escrita)
        return -1;
    qint64 Escritos = 0;
    while (Escritos < ATam) {
        DWORD N = 0;
        const DWORD Pedido = static_cast<DWORD>(std::min<qint64>(ATam - Escritos, 1 << 30));
        if (!WriteFile(D->Canal, AData + Escritos, Pedido, &N, nullptr)) {
            setErrorString(u"Erro de escrita %1"_s.arg(GetLastError()));
            return -1;
        }
        Escritos += N;
    }
    return Escritos;
}

TResultadoProcesso TProcessoCanal::Concluir()
{
    if (D->Concluido)
        return D->R;
    D->Concluido = true;
    D->FecharCanal();
    if (isOpen())
        close();
    if (D->Processo) {
        const qint64 Resta = D->LimiteMs < 0 ? -1 : std::max<qint64>(0, D->LimiteMs - D->Relogio.elapsed());
        // The pool's wait goes first: it must not touch a closed handle.
        D->PararEspera();
        HANDLE Processo = std::exchange(D->Processo, nullptr);
        Aguardar(Processo, EsperaDe(Resta), D->R);
        if (D->Expirou.load()) {
            D->R.TempoEsgotado = true;
            D->R.CodigoSaida = 1;
        }
    }
    QFile Arquivo(D->ArquivoErros.fileName());
    if (Arquivo.open(QIODevice::ReadOnly)) {
        Arquivo.seek(std::max<qint64>(0, Arquivo.size() - D->MaxErros));
        D->Erros = Arquivo.read(D->MaxErros);
    }
    return D->R;
}

QByteArray TProcessoCanal::Erros() const
{
    return D->Erros;
}

void TProcessoExterno::InterromperTodos()
{
    std::lock_guard<std::mutex> L(GMutexFilhos);
    for (auto &[Processo, Interrompido] : GFilhos) {
        Interrompido = true;
        TerminateProcess(Processo, 1);
    }
}
