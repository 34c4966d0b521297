import com.sun.jna.Native;
import com.sun.jna.Pointer;
import java.io.FileOutputStream;
import java.io.FileDescriptor;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;

/**
 * Reads the Type A card's UID and then the identity card through the security-module server:
 * a resident card, a Hong Kong/Macao/Taiwan residence permit (J) or a foreign permanent
 * resident card (I), each with its own fields.
 * Usage: java ReadCards [READER_HOST READER_PORT SERVER_HOST SERVER_PORT]
 */
public class ReadCards {
    // Kept in a field: the library calls it during the read, after the call that set it.
    static int notifications;
    static final Krdx.IdCallBack NOTIFY = (a, b, c, d) -> { notifications++; return 0; };

    public static void main(String[] args) {
        PrintStream out = new PrintStream(new FileOutputStream(FileDescriptor.out), true,
                                          StandardCharsets.UTF_8);
        String readerHost = args.length > 0 ? args[0] : "127.0.0.1";
        int readerPort = args.length > 1 ? Integer.parseInt(args[1]) : 12345;
        String serverHost = args.length > 2 ? args[2] : "127.0.0.1";
        int serverPort = args.length > 3 ? Integer.parseInt(args[3]) : 7100;

        // The records are wire formats: a layout of another size would corrupt memory.
        Krdx.CardParamBlock card = new Krdx.CardParamBlock();
        Krdx.IdentityResult id = new Krdx.IdentityResult();
        out.printf("records: CardParamBlock %d bytes, IdentityResult %d bytes%n", card.size(), id.size());
        if (card.size() != 1184 || id.size() != 6440) System.exit(2);

        Krdx lib = Krdx.LIB;
        Pointer reader = lib.KRDXOpenDevice(readerHost, readerPort, 0, 0, 2, null);
        if (Pointer.nativeValue(reader) == Krdx.INVALID_HANDLE) {
            System.err.printf("no reader at %s:%d%n", readerHost, readerPort);
            System.exit(1);
        }
        int status = 1;
        try {
            if (lib.KRDXGetCardNo(reader, Krdx.REQA, card) == 0) {
                System.err.printf("no Type A card (error code %d)%n", lib.KRDXGetErrorCode(reader));
                return;
            }
            StringBuilder uid = new StringBuilder();
            for (int i = 0; i < 4; i++) uid.append(String.format("%02X", card.uid[i] & 0xFF));
            out.println("uid: " + uid);

            lib.KRDXSetIdCallBack(reader, NOTIFY);
            if (lib.KRDXGetTwoIdInfoByPsamServer(reader, serverHost, serverPort, id, 5) == 0) {
                int code = lib.KRDXGetTwoIdErrorCode(reader);
                byte[] name = new byte[64];
                lib.KRDXGetTwoIdErrorInfo(reader, code, name, name.length);
                System.err.printf("identity read failed: %s (%d)%n", Native.toString(name), code);
                return;
            }
            printCard(out, id.cardText);
            out.printf("photo: %d bytes of JPEG%n", id.jpegLength);
            out.printf("notified after %d card commands%n", notifications);
            status = 0;
        } finally {
            lib.KRDXSetIdCallBack(reader, null);
            lib.KRDXCloseDevice(reader);
        }
        System.exit(status);
    }

    // The text record is UCS-2 little-endian in fixed fields padded with spaces; the letter
    // at bytes 248-249 tells the layouts apart (offsets and sizes in bytes).
    static String field(byte[] text, int offset, int size) {
        return new String(text, offset, size, StandardCharsets.UTF_16LE).replaceAll("^[ \\x00]+|[ \\x00]+$", "");
    }

    static void printCard(PrintStream out, byte[] text) {
        String letter = field(text, 248, 2);
        if (letter.isEmpty()) {
            out.println("card type: resident");
            out.println("name: " + field(text, 0, 30));
            out.println("id number: " + field(text, 122, 36));
        } else if (letter.equals("J")) {
            out.println("card type: hk_macao_taiwan (J)");
            out.println("name: " + field(text, 0, 30));
            out.println("id number: " + field(text, 122, 36));
            out.println("pass number: " + field(text, 220, 18));
        } else if (letter.equals("I")) {
            out.println("card type: foreign_permanent (I)");
            out.println("english name: " + field(text, 0, 120));
            out.println("chinese name: " + field(text, 158, 30));
            out.println("permit number: " + field(text, 122, 30));
            out.println("nationality: " + field(text, 152, 6));
        } else {
            out.println("card type: unknown (" + letter + ")");
        }
    }
}
