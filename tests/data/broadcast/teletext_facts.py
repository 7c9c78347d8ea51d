import sys
d=open(sys.argv[1],'rb').read()
R=bytes(int('{:08b}'.format(i)[::-1],2) for i in range(256))
def h84(b): b=R[b]; return ((b>>1)&1)|((b>>3)&1)<<1|((b>>5)&1)<<2|((b>>7)&1)<<3
want=int(sys.argv[2])
for i in range(0,len(d)-187,188):
    p=d[i:i+188]; pid=((p[1]&0x1f)<<8)|p[2]
    if pid!=want: continue
    pl=p[4:]
    for o in range(0,184,46):
        u=pl[o:o+46]
        if u[0] in (2,3) and u[1]==0x2c:
            a=h84(u[4]); b=h84(u[5]); mag=a&7 or 8; y=b*2+(a>>3)
            txt=''.join(chr(R[c]&0x7f) if 32<=R[c]&0x7f<127 else '.' for c in u[6:46])
            if y==0:
                pu=h84(u[6]); pt=h84(u[7]); print(f"HDR m{mag} p{pt:x}{pu:x} {txt[8:]}")
            elif y<26: print(f"  m{mag} y{y:2} {txt}")
            else: print(f"  m{mag} y{y}")
